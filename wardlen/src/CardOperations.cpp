#include "CardOperations.h"

#include "Encodings.h"
#include "IntentJournal.h"
#include "LibraryLog.h"
#include "ReaderDriver.h"
#include "Session.h"
#include "Statements.h"
#include "UnsettledCards.h"
#include "WardlenSettings.h"
#include "common/CodePage.h"
#include "common/TextUtil.h"
#include "wardlen.h"

#include <cstring>
#include <vector>

namespace wardlen {

namespace {

// Writes text into a caller's 128-byte buffer: at most 127 bytes and its NUL,
// cut between two characters of the system code page.
void WriteOut(char* buffer, const std::string& text) {
    if (!buffer) return;
    const std::size_t n = common::CodePage::System().FittingPrefix(text, WARDLEN_TEXT_BUFFER_SIZE - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

std::string Joined(const Rows& rows, const char* column) {
    std::string out;
    for (std::size_t i = 0; i < rows.Count(); ++i) {
        if (i) out += ",";
        out += common::TrimTrailingBlanks(rows.Text(i, column)); // CHAR columns pad with blanks
    }
    return out;
}

// Reads the card on the encoder; a driver failure, a blank card or a card
// that is not a guest card is returned as the result.
std::int32_t ReadCardOnEncoder(const SessionState& s, std::int32_t port, EncoderCard& card) {
    card = ReadEncoderCard(s, port);
    if (card.read != 0) return card.read;
    // Only a card without a kind is blank: a staff or system card with number 0
    // is somebody's card all the same.
    if (card.kind == 0) return WARDLEN_BLANK_CARD;
    if (card.kind != kGuestCardKind) return WARDLEN_NOT_GUEST_CARD;
    if (card.number == 0) return WARDLEN_BLANK_CARD;
    return WARDLEN_OK;
}

// The journal entry of an erase about to begin.
Intent EraseIntent(std::int32_t port, int cardNo, std::int32_t cardId, const Rows& info) {
    Intent intent;
    intent.kind = Intent::Kind::Erase;
    intent.cardNo = cardNo;
    intent.port = port;
    intent.step = Step::Marked;
    intent.cardIdBefore = cardId;
    try {
        intent.statusBefore = info.Text(0, "STATUS");
        intent.eraserBefore = info.Value(0, "ERASER");
        intent.eraseTimeBefore = info.Value(0, "ERASETIME");
    } catch (const MissingColumn&) {
        // A row without these columns cannot be put back either way.
    }
    return intent;
}

std::int32_t ReadRecorded(SessionState& s, std::int32_t port, char* lockNos, char* doorCodes, char* period,
                          char* holder, char* idNo, std::int32_t* cardNo, std::int32_t* status,
                          std::int32_t* breakfast) {
    EncoderCard card;
    if (const std::int32_t r = ReadCardOnEncoder(s, port, card); r != WARDLEN_OK) return r;
    TMYDATA& db = *s.database;
    // The card's row, locks and doors in one exchange with the server.
    std::vector<Rows> read;
    if (!db.ReadBatch({statements::SelectCardInfo(card.number), statements::SelectCardLocks(card.number),
                       statements::SelectCardDoors(card.number)},
                      read))
        return WARDLEN_DATABASE_FAILED;
    Rows& info = read[0];
    if (info.Count() == 0) return WARDLEN_CARD_UNKNOWN;
    if (info.Int(0, "CARDTYPE") != kGuestCardType) return WARDLEN_NOT_GUEST_CARD;
    SettleLaidBackCard(s, card.number, card.cardId, info);
    if (card.cardId != 0 && card.cardId != info.Int(0, "CARDID")) return WARDLEN_CARD_UNKNOWN;

    if (cardNo) *cardNo = card.number;
    if (status) *status = static_cast<std::int32_t>(info.Int(0, "STATUS"));
    WriteOut(holder, info.Text(0, "HOLDER"));
    WriteOut(idNo, info.Text(0, "IDNO"));
    if (breakfast) *breakfast = s.dbVersion < 275 ? 0 : static_cast<std::int32_t>(info.Int(0, "BREAKFAST"));
    const auto start = info.Time(0, "STARTTIME"), end = info.Time(0, "ENDTIME");
    WriteOut(period, start && end ? common::FormatPeriodText(*start, *end) : std::string());

    WriteOut(lockNos, Joined(read[1], "LOCKNO"));
    WriteOut(doorCodes, Joined(read[2], "DOORCODE"));
    return WARDLEN_OK;
}

} // namespace

std::int32_t ReadKeyCardImpl(std::int32_t port, char* lockNos, char* doorCodes, char* period, char* holder,
                             char* idNo, std::int32_t* cardNo, std::int32_t* status, std::int32_t* breakfast) {
    SessionState& s = Session();
    if (!s.started) return WARDLEN_NO_SESSION;
    try {
        return ReadRecorded(s, port, lockNos, doorCodes, period, holder, idNo, cardNo, status, breakfast);
    } catch (const MissingColumn&) {
        return WARDLEN_DATABASE_FAILED;
    }
}

std::int32_t EraseKeyCardImpl(std::int32_t port, std::int32_t cardNo) {
    SessionState& s = Session();
    if (!s.started) return WARDLEN_NO_SESSION;
    EncoderCard card;
    card.number = cardNo;
    if (cardNo == 0) {
        if (const std::int32_t r = ReadCardOnEncoder(s, port, card); r != WARDLEN_OK) return r;
    }
    TMYDATA& db = *s.database;
    Rows info;
    try {
        const int rows = db.ReadRows(statements::SelectCardInfo(card.number), info);
        if (rows < 0) return WARDLEN_DATABASE_FAILED;
        if (rows == 0) return WARDLEN_CARD_UNKNOWN;
        if (info.Int(0, "CARDTYPE") != kGuestCardType) return WARDLEN_NOT_GUEST_CARD;
        SettleLaidBackCard(s, card.number, card.cardId, info);
        const auto recordedId = static_cast<std::int32_t>(info.Int(0, "CARDID"));
        if (card.cardId == 0) card.cardId = recordedId;
        else if (card.cardId != recordedId) return WARDLEN_CARD_UNKNOWN;
    } catch (const MissingColumn&) {
        return WARDLEN_DATABASE_FAILED;
    }
    return EraseRecordedCard(s, port, card.number, card.cardId, info, [&] {
        return EraseKey(port, CardNumberText(card.number, s.modelCode).c_str(), card.cardId, s.modelCode);
    });
}

std::int32_t CheckOutImpl(const char* lockNo, std::int32_t cardNo) {
    SessionState& s = Session();
    if (!s.started) return WARDLEN_NO_SESSION;
    if (!lockNo) return WARDLEN_INVALID_ARGUMENT;
    Rows cards;
    const int rows = s.database->ReadRows(statements::SelectCheckOutCards(cardNo), cards, {std::string(lockNo)});
    if (rows < 0) return WARDLEN_DATABASE_FAILED;
    if (rows == 0) {
        // No card, and no such lock either: a wrong room number must not
        // look like a check-out that had nothing to do.
        Rows room;
        if (s.database->ReadRows(statements::SelectRoom(), room, {std::string(lockNo)}) == 0) return WARDLEN_UNKNOWN_LOCK;
        return WARDLEN_NO_VALID_CARD_FOR_LOCK;
    }
    for (std::size_t i = 0; i < cards.Count(); ++i) {
        const auto number = static_cast<int>(cards.Int(i, "CARDNO"));
        if (s.database->CardStatusUpdate(number, 8, s.operatorName) != 0) return WARDLEN_DATABASE_FAILED;
    }
    return WARDLEN_OK;
}

EncoderCard ReadEncoderCard(const SessionState& s, std::int32_t port) {
    EncoderCard card;
    card.read = ReadKey(port, card.data, &card.cardId, s.modelCode);
    if (card.read != 0) return card;
    // Read through a view: the data stays as ReadKey left it, for an erase.
    const std::string_view text = CardDataText(card.data);
    card.kind = CardKind(text);
    card.number = CardNumberOf(text, s.modelCode);
    return card;
}

std::int32_t EraseRecordedCard(SessionState& s, std::int32_t port, int cardNo, std::int32_t cardId, const Rows& info,
                               const std::function<std::int32_t()>& eraseOnEncoder) {
    // The record first: a card erased while its record still says valid would
    // leave the lock software trusting a card nobody holds. Undone when the
    // encoder cannot erase, and by the next session start after a stop.
    // Write-ahead: nothing is changed before the journal says so.
    if (!s.journal || !s.journal->Record(EraseIntent(port, cardNo, cardId, info))) {
        LibraryLog("Card " + std::to_string(cardNo) + " was not erased, its record not changed: " +
                   (s.journal ? s.journal->Failure() : std::string("this session has no journal (see its start above)")) +
                   " (result " + common::ResultCodeHex(WARDLEN_JOURNAL_FAILED) + ")");
        return WARDLEN_JOURNAL_FAILED;
    }
    IntentJournal& journal = *s.journal;
    // A failed update may still have been carried out (an answer lost with
    // the connection): the entry stays, and the next start puts the record
    // back. It says the encoder was never asked, so nobody need look for the card.
    if (s.database->CardStatusUpdate(cardNo, 3, s.operatorName) != 0) {
        // An answer lost with the connection: looked up at once over a new
        // one. A record that says erased now has its card erased now, not
        // left opening the door until the next session start.
        Rows now;
        const bool landed = s.database->Connect(s.softwareType, s.server) &&
                            s.database->ReadRows(statements::SelectCardInfo(cardNo), now) == 1 &&
                            now.Int(0, "STATUS") == 3 &&
                            common::TrimTrailingBlanks(now.Text(0, "ERASER")) == common::TrimTrailingBlanks(s.operatorName);
        if (!landed) {
            Intent unasked = EraseIntent(port, cardNo, cardId, info);
            unasked.step = Step::Unasked;
            journal.Record(unasked);
            return WARDLEN_DATABASE_FAILED;
        }
        LibraryLog("Card " + std::to_string(cardNo) + ": the answer to its record's update was lost, and over a new "
                   "connection the record says erased: the card is erased now");
    }
    const std::int32_t erased = eraseOnEncoder();
    if (erased == 0 || RestoreRecord(*s.database, cardNo, info)) journal.Done(Intent::Kind::Erase, cardNo);
    return erased;
}

std::string RetiredText(int retired) {
    return retired == 0   ? "no older card of the room was still valid"
           : retired == 1 ? "the room's older card that was still valid is retired"
                          : "the room's " + std::to_string(retired) + " older cards that were still valid are retired";
}

bool SupersedeOlderCards(TMYDATA& db, int cardNo, int bedNo, const std::vector<int>* listed, int* retired) {
    bool ok = true;
    if (retired) *retired = 0;
    for (const auto& [status, sameBed] : {std::pair{7, true}, std::pair{8, false}}) {
        if (listed && retired) {
            Rows count;
            if (db.ReadRows(statements::CountListedCards(sameBed, bedNo, cardNo, *listed), count) != 1) return false;
            *retired += static_cast<int>(count.Int(0, "N"));
        }
        const std::string sql = listed ? statements::SupersedeListedCards(status, sameBed, bedNo, cardNo, *listed)
                                       : statements::SupersedeCards(status, sameBed, bedNo, cardNo);
        if (!db.Execute(sql) && !db.Execute(sql)) ok = false;
    }
    return ok;
}

namespace {

// How often a record that lost to another session (deadlock, lock wait) is tried again.
constexpr int kRecordTries = 4;

// Whether card `cardNo`'s row (as read) holds identifier `cardId`: the row
// is still ours (a clean-up elsewhere may have taken it) and the update
// reached it. `valid`, when given, says whether the row's status is valid
// (1).
bool RowHoldsIdentifier(const Rows& row, int cardId, bool* valid = nullptr) {
    if (row.Count() != 1 || row.Int(0, "CARDID") != cardId) return false;
    if (valid) *valid = row.Int(0, "STATUS") == 1;
    return true;
}

enum class Looked { Held, NotHeld, Unknown };

// After a COMMIT without an answer: what the row holds, read over a new connection.
Looked LookUpRecord(TMYDATA& db, const std::function<bool()>& reconnect, int cardNo, int cardId) {
    db.Rollback(); // a connection still alive gives its transaction up, so the look-up need not wait for it
    if (!reconnect()) return Looked::Unknown;
    Rows row;
    const int rows = db.ReadRows(statements::SelectCardId(cardNo), row);
    if (rows < 0) return Looked::Unknown;
    return rows == 1 && row.Int(0, "CARDID") == cardId ? Looked::Held : Looked::NotHeld;
}

} // namespace

RecordOutcome RecordWrittenCard(TMYDATA& db, const std::function<bool()>& reconnect, int cardNo, int cardId, int bedNo,
                                bool newStay, bool copy) {
    const std::string card = "Card " + std::to_string(cardNo);
    for (int attempt = 0; attempt < kRecordTries; ++attempt) {
        bool valid = true;
        // The identifier recorded, and the row read back, in one exchange.
        Rows row;
        if (db.BeginWithThenRead("CardRecord", statements::RecordWrittenCard(cardId, cardNo, newStay, copy),
                                 statements::SelectCardInfo(cardNo), row)) {
            if (!RowHoldsIdentifier(row, cardId, &valid)) {
                db.Rollback();
                LibraryLog("Card " + std::to_string(cardNo) + " was written, but its CardInfo row is gone: another "
                           "program removed it");
                return RecordOutcome::NotRecorded;
            }
            if (!valid) {
                // A copy retired while it was written (a newer stay's card, or a check-out): recorded so.
                if (!db.Commit("CardRecord")) {
                    db.Rollback();
                    break;
                }
                LibraryLog(card + " was written, but the lock database retired it meanwhile (a newer stay's card "
                                  "for the room was recorded, or the room was checked out): it stays retired");
                return RecordOutcome::Retired;
            }
            const bool superseded = !newStay || db.ExecuteBatch({statements::SupersedeCards(7, true, bedNo, cardNo),
                                                                 statements::SupersedeCards(8, false, bedNo, cardNo)});
            if (superseded && db.Commit("CardRecord")) return RecordOutcome::Recorded;
            if (superseded) {
                // No answer to COMMIT is no failure: the server may have committed.
                switch (LookUpRecord(db, reconnect, cardNo, cardId)) {
                case Looked::Held:
                    LibraryLog(card + " was written; the answer to its record's COMMIT was lost, and over a new "
                               "connection its CardInfo row holds the card's identifier: the record was committed");
                    return RecordOutcome::Recorded;
                case Looked::Unknown:
                    LibraryLog(card + " was written; the answer to its record's COMMIT was lost, and whether the "
                               "record was committed could not be looked up: the card and its row are kept, and the "
                               "next session start decides on what the row and the card show");
                    return RecordOutcome::Unknown;
                case Looked::NotHeld:
                    LibraryLog(card + " was written; the answer to its record's COMMIT was lost, and over a new "
                               "connection its row does not hold the card's identifier: not committed, recorded again");
                    continue;
                }
            }
        }
        db.Rollback();
        if (!db.LastFailureWasContention()) break;
    }
    // Without the transaction: the identifier at least, checked; the
    // supersession is the caller's to finish.
    if (!db.Execute(statements::RecordWrittenCard(cardId, cardNo, newStay, copy)))
        return RecordOutcome::NotRecorded;
    Rows row;
    bool valid = true;
    if (db.ReadRows(statements::SelectCardInfo(cardNo), row) < 0 || !RowHoldsIdentifier(row, cardId, &valid))
        return RecordOutcome::NotRecorded;
    if (!valid) return RecordOutcome::Retired;
    return newStay ? RecordOutcome::NotSuperseded : RecordOutcome::Recorded;
}

bool RestoreRecord(TMYDATA& db, int cardNo, const Rows& before) {
    try {
        // ERASER goes back as it was, NULL included.
        const auto& eraser = before.Value(0, "ERASER");
        return db.Execute(statements::RestoreErasure(cardNo, before, db.Kind()),
                          eraser ? std::vector<Param>{*eraser} : std::vector<Param>{});
    } catch (const MissingColumn&) {
        // The driver's result is the answer either way.
        return false;
    }
}

} // namespace wardlen
