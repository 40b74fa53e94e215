#include "CardOperations.h"
#include "Encodings.h"
#include "IntentJournal.h"
#include "LibraryLog.h"
#include "ReaderDriver.h"
#include "Session.h"
#include "Statements.h"
#include "TextLimits.h"
#include "UnsettledCards.h"
#include "WardlenSettings.h"
#include "common/CodePage.h"
#include "common/TextUtil.h"
#include "wardlen.h"

#include <functional>
#include <set>

namespace wardlen {

namespace {

// Whether the card lying on the encoder may be written: nullopt when it may,
// else the result code that ends the issue. `chipId`: the identifier the
// driver gave for the card lying there (0: none, or not read), which tells
// after a stop whether this very card was written.
std::optional<std::int32_t> PreIssueCheck(SessionState& s, std::int32_t port, std::int32_t overwrite,
                                          std::int32_t& chipId) {
    chipId = 0;
    if (s.modelCode == kDecimalModel) return std::nullopt;
    const EncoderCard card = ReadEncoderCard(s, port);
    if (card.read == 0 || card.WithoutData()) chipId = card.cardId;
    if (card.WithoutData()) return std::nullopt;
    if (card.read != 0) return card.read;
    const int kind = card.kind, number = card.number;
    const std::int32_t cardId = card.cardId;
    if (kind == 0) return std::nullopt; // blank
    // A staff or system card is never overwritten, whatever its number.
    if (kind != kGuestCardKind) return overwrite == 0 ? WARDLEN_CARD_STILL_VALID : WARDLEN_NOT_GUEST_CARD;
    if (number == 0) return std::nullopt; // a guest card that no issue wrote

    Rows info;
    const int rows = s.database->ReadRows(statements::SelectCardInfo(number), info);
    if (rows < 0) return WARDLEN_DATABASE_FAILED;
    if (rows == 0 || info.Int(0, "STATUS") != 1) return std::nullopt;
    SettleLaidBackCard(s, number, cardId, info);
    if (cardId != 0 && cardId != info.Int(0, "CARDID")) return std::nullopt;

    // A valid guest card of this installation.
    if (overwrite == 0) return WARDLEN_CARD_STILL_VALID;
    if (info.Int(0, "CARDTYPE") != kGuestCardType) return WARDLEN_NOT_GUEST_CARD;
    const std::int32_t erased = EraseRecordedCard(s, port, number, cardId, info, [&] {
        return EraseKeyNotInit(port, card.data, cardId, s.modelCode);
    });
    if (erased == 0) return std::nullopt;
    return erased;
}

// What an issue has done so far, for its journal entry.
struct IssueProgress {
    IntentJournal& journal;
    Intent intent;
    bool cardLeftValid = false; // written, not recorded, and the erase that should take it back failed
    bool recordUnknown = false; // written, and whether its record was committed could not be found out
    bool recordedRetired = false; // written and recorded, but retired meanwhile: its row stays as it is
    bool supersessionPending = false; // issued, the room's older cards not yet retired
};

// The line for a step that could not be journalled, and so was not taken.
std::int32_t JournalRefused(const IntentJournal& journal, int cardNo, const char* step) {
    LibraryLog(journal.Failure() + ": card " + std::to_string(cardNo) + " was not issued, " + step + " (result " +
               common::ResultCodeHex(WARDLEN_JOURNAL_FAILED) + "); free the disk or make the folder writable");
    return WARDLEN_JOURNAL_FAILED;
}

// The card is written but its identifier could not be recorded, and its
// CardInfo row is about to go: a working card nobody could check out. Erase
// it; true when that worked.
bool TakeBackUnrecordedCard(SessionState& s, std::int32_t port, int cardNo, std::int32_t cardId) {
    const std::string number = common::DecimalPadded(cardNo, 1);
    const std::int32_t erased = EraseKey(port, CardNumberText(cardNo, s.modelCode).c_str(), cardId, s.modelCode);
    if (erased == 0) {
        LibraryLog("Card " + number + " was written but its card identifier could not be recorded; the card was "
                   "erased again");
        return true;
    }
    LibraryLog("Card " + number + " was written but its card identifier could not be recorded, and erasing it "
               "failed with " + common::ResultCodeHex(erased) + ": the card is valid, and its CardInfo row is kept "
               "(valid, so the lock software knows card " + number + " and can check it out); the next session "
               "start stores its identifier. Give the card to the guest only once the next card operation "
               "succeeded, or check card " + number + " out in the lock software");
    return false;
}

// What the card opens, as its CardLock and CardDoor rows say and its data will.
struct CardRights {
    std::string lockText;
    unsigned doorBits = 0;
};

// The row that `read` finds for `key` (a room's lock, a door's code), and the
// card's row for it written by `insert`, in one exchange: the insert goes
// whether or not the row is there, since a key the database does not know
// fails the card and rolls everything back. 0, `unknown` when no row is
// there, or the result to fail with.
std::int32_t ReadAndInsert(TMYDATA& db, const std::string& read, const std::string& insert, const std::string& key,
                           Rows& found, std::int32_t unknown) {
    std::vector<Rows> got;
    if (db.RunBatch({{read, {key}, true}, {insert, {key}, false}}, got)) {
        found = std::move(got[0]);
        return found.Count() == 0 ? unknown : 0;
    }
    // A lost connection or a deadlock's victim ends the transaction; a
    // schema whose key refuses an unknown room or door refused the insert
    // before the read could say so.
    if (db.LastFailureWasContention()) return WARDLEN_DATABASE_FAILED;
    const int rows = db.ReadRows(read, found, {key});
    return rows == 0 ? unknown : WARDLEN_DATABASE_FAILED;
}

// The card's CardLock rows (the room's lock and, up the PARENT chain, each
// door that also opens for it) and CardDoor rows (the named common doors),
// written with its CardInfo row in one transaction: one commit, and a room
// or door the lock database does not know leaves nothing behind. 0 or the
// result to fail with.
std::int32_t InsertLocksAndDoors(TMYDATA& db, int modelCode, int cardNo, const std::string& lockNo,
                                 const char* doorCodes, CardRights& rights) {
    rights = CardRights{};
    // An empty lock number gives a card with no room lock: a card for common
    // doors only (AddKey with door codes and no room) relies on it.
    std::set<std::string> visited;
    for (std::string current = lockNo; !current.empty() && visited.insert(current).second;) {
        Rows room;
        if (const std::int32_t refused =
                ReadAndInsert(db, statements::SelectRoom(), statements::InsertCardLock(cardNo), current, room,
                              WARDLEN_UNKNOWN_LOCK))
            return refused;
        rights.lockText +=
            LockEntry(static_cast<int>(room.Int(0, "FLOOR")), static_cast<int>(room.Int(0, "LOCKID")), modelCode);
        // A CHAR column pads an empty parent with blanks: that is no parent.
        current = common::TrimTrailingBlanks(room.Text(0, "PARENT"));
    }
    std::string codes = doorCodes ? doorCodes : "";
    if (!codes.empty()) codes += ",";
    while (true) {
        const auto comma = codes.find(',');
        if (comma == std::string::npos) break;
        const std::string code = codes.substr(0, comma);
        codes = codes.substr(comma + 1, 999);
        Rows door;
        if (const std::int32_t refused = ReadAndInsert(db, statements::SelectCommonDoor(),
                                                       statements::InsertCardDoor(cardNo), code, door,
                                                       WARDLEN_UNKNOWN_DOOR_CODE))
            return refused;
        rights.doorBits |= static_cast<unsigned>(door.Int(0, "DOORID"));
    }
    return 0;
}

// Steps after the CardInfo row and its locks and doors exist; any failure is
// returned and the caller deletes the row.
std::int32_t IssueRecordedCard(SessionState& s, IssueProgress& progress, int issueKind, std::int32_t port,
                               const CardRights& rights, common::DateTime start, common::DateTime end, int cardNo,
                               std::int32_t overwrite, int unlockFlag, int noFlag, std::int32_t* cardNoOut) {
    TMYDATA& db = *s.database;
    const std::string& lockText = rights.lockText;
    unsigned doorBits = rights.doorBits;

    // Default common doors (on every card, recorded nowhere) and the lift
    // floors of the rooms whose locks the card now has, read together; when
    // that fails, each alone, as a failed lift read only means no lift access.
    const std::string liftRead =
        s.liftPortMode == 1 ? statements::SelectLiftFloors(cardNo) : statements::SelectLiftPortBits(cardNo);
    // A new stay's card supersedes the room's cards valid now: named in the
    // journal before the card is written, so that a stop's recovery retires
    // those and never a card issued since (whatever numbers GetCardNo gave).
    // A copy is only for the room's current stay: one for a stay another
    // guest's has replaced is refused before anything is written.
    const bool newStay = issueKind == kIssueNew, copy = issueKind == kIssueDuplicate;
    std::vector<std::string> reads = {statements::SelectDefaultDoors(), liftRead};
    if (newStay) reads.push_back(statements::SelectRoomsValidCards(cardNo));
    if (copy) reads.push_back(statements::SelectCopyOfAnEndedStay(cardNo));
    std::vector<Rows> read;
    bool liftWasRead = db.ReadBatch(reads, read);
    if (!liftWasRead) {
        read.assign(reads.size(), Rows{});
        if (db.ReadRows(statements::SelectDefaultDoors(), read[0]) < 0) return WARDLEN_DATABASE_FAILED;
        if (reads.size() > 2 && db.ReadRows(reads[2], read[2]) < 0) return WARDLEN_DATABASE_FAILED;
        liftWasRead = db.ReadRows(liftRead, read[1]) >= 0;
    }
    if (newStay) {
        std::vector<int> valid;
        for (std::size_t i = 0; i < read[2].Count(); ++i) valid.push_back(static_cast<int>(read[2].Int(i, "CARDNO")));
        progress.intent.supersedes = valid;
    }
    if (copy && read[2].Count() == 1 && read[2].Int(0, "N") != 0) {
        LibraryLog("A copy (card " + std::to_string(cardNo) + ") was refused, nothing written to the card: the stay of "
                   "the guest it names has ended in the room (that guest's cards there were retired by a newer stay "
                   "or a check-out), and another guest's stay is the room's now");
        return WARDLEN_STAY_SUPERSEDED;
    }
    const Rows& defaults = read[0];
    for (std::size_t i = 0; i < defaults.Count(); ++i) doorBits |= static_cast<unsigned>(defaults.Int(i, "DOORID"));
    unsigned liftBits = 0;
    const Rows& lift = read[1];
    if (liftWasRead && lift.Count() > 0) {
        if (s.liftPortMode == 1) {
            liftBits = s.modelCode == kDecimalModel ? 0x7777 : 0xFFFF;
        } else {
            for (std::size_t i = 0; i < lift.Count(); ++i) liftBits |= static_cast<unsigned>(lift.Int(i, "PortBit"));
            liftBits &= 0xFFFF;
        }
    }
    if (liftBits != 0) doorBits |= 1;
    doorBits &= 0xFFFF;

    const int bedNo = db.BedNo(cardNo, issueKind, s.dbVersion, s.modelCode, start);
    if (bedNo < 1) return WARDLEN_DATABASE_FAILED;

    std::int32_t chipId = 0;
    if (auto refused = PreIssueCheck(s, port, overwrite, chipId)) return *refused;

    // Write-ahead: the card is written only once the journal says so.
    progress.intent.step = Step::Writing;
    progress.intent.cardIdBefore = chipId;
    progress.intent.bedNo = bedNo;
    if (!progress.journal.Record(progress.intent)) return JournalRefused(progress.journal, cardNo, "nothing was written to the card");
    std::int32_t cardId = 0;
    const std::int32_t issued = IssueKey(port, CardNumberText(cardNo, s.modelCode).c_str(), "0000",
                                         BedText(bedNo, s.modelCode).c_str(), TimeText(start, end).c_str(),
                                         static_cast<std::uint16_t>(doorBits), PaddedLockText(lockText).c_str(),
                                         static_cast<std::uint16_t>(liftBits), 0, static_cast<std::uint16_t>(unlockFlag),
                                         static_cast<std::uint16_t>(noFlag), &cardId, s.modelCode);
    if (issued != 0) return issued;
    progress.intent.step = Step::Written;
    progress.intent.cardId = cardId;
    // The card exists whatever the journal can say now; an entry left at
    // "writing" still finds it on the encoder by its identifier.
    if (!progress.journal.Record(progress.intent))
        LibraryLog(progress.journal.Failure() + ": card " + std::to_string(cardNo) +
                   " was written and is being recorded without its entry");
    const RecordOutcome recorded =
        RecordWrittenCard(db, [&] { return db.Connect(s.softwareType, s.server); }, cardNo, cardId, bedNo,
                          issueKind == kIssueNew, issueKind == kIssueDuplicate);
    if (recorded == RecordOutcome::Unknown) {
        // Neither taken back nor removed: the entry at "written" has the next start look.
        progress.recordUnknown = true;
        return WARDLEN_DATABASE_FAILED;
    }
    if (recorded == RecordOutcome::Retired) {
        // A card the lock database says is no longer valid must not go to a guest.
        const std::int32_t erased = EraseKey(port, CardNumberText(cardNo, s.modelCode).c_str(), cardId, s.modelCode);
        LibraryLog("Card " + std::to_string(cardNo) + (erased == 0 ? " was erased again"
                                                                   : " could not be erased again (" +
                                                                         common::ResultCodeHex(erased) +
                                                                         "): take it off the encoder, do not hand it out"));
        progress.recordedRetired = true;
        // A copy whose stay another guest's replaced says so; a checked-out room has no valid card.
        Rows another;
        const bool replaced = issueKind == kIssueDuplicate &&
                              db.ReadRows(statements::SelectCopyOfAnEndedStay(cardNo), another) == 1 &&
                              another.Int(0, "N") != 0;
        return replaced ? WARDLEN_STAY_SUPERSEDED : WARDLEN_NO_VALID_CARD_FOR_LOCK;
    }
    if (recorded == RecordOutcome::NotRecorded) {
        // Taken back, the card needs its entry no more; otherwise the next start looks again.
        progress.cardLeftValid = !TakeBackUnrecordedCard(s, port, cardNo, cardId);
        return WARDLEN_DATABASE_FAILED;
    }
    if (cardNoOut) *cardNoOut = cardNo;

    if (recorded == RecordOutcome::NotSuperseded) {
        // The room's older cards. The card itself is done, so the answer is
        // 0 either way; a supersession not done stays journalled, and the
        // next session start finishes it.
        progress.intent.step = Step::Superseding;
        progress.journal.Record(progress.intent);
        if (!SupersedeOlderCards(db, cardNo, bedNo)) {
            LibraryLog("Card " + std::to_string(cardNo) + " was issued, but the room's older cards could not be "
                       "retired (lock database): they stay valid until the next session start retires them");
            progress.supersessionPending = true;
        }
    }
    return WARDLEN_OK;
}

// The clean-up of a failed issue: its own row and no other; once more on a
// fresh connection when the first try fails (a broken connection fails
// every later statement). Another desk's row for the same number and stay
// differs in its holder, ID number or issuer, or cannot exist: an insert
// checks that its number is its own before it commits.
// True only when the row is gone: the rows left that match it are counted
// in the same exchange, so a delete that matched nothing is no success.
bool RemoveFailedRecord(SessionState& s, int cardNo, common::DateTime start, common::DateTime end,
                        const std::vector<Param>& owner) {
    const auto removed = [&] {
        TMYDATA& db = *s.database;
        const std::string from = db.DateTimeLiteral(start), to = db.DateTimeLiteral(end);
        std::vector<Rows> got;
        if (!db.RunBatch({{statements::DeleteOwnUnwrittenCard(cardNo, from, to), owner, false},
                          {statements::CountOwnUnwrittenCard(cardNo, from, to), owner, true}},
                         got))
            return std::optional<bool>();
        return std::optional<bool>(got[1].Count() == 1 && got[1].Int(0, "N") == 0);
    };
    if (const auto gone = removed()) return *gone;
    return s.database->Connect(s.softwareType, s.server) && removed().value_or(false);
}

enum class RowInsert {
    Ours,        // written, committed, and the only row with its number
    NumberTaken, // another row holds the number: nothing of ours was written
    Failed,      // refused or rolled back: nothing of ours was written
    Unknown,     // the answer to its COMMIT was lost
};

// After a COMMIT whose outcome the connection cannot tell: whether card
// `cardNo`'s row is there (only this issue writes a row with its number);
// nullopt when it cannot be read.
std::optional<bool> RowLanded(TMYDATA& db, int cardNo) {
    db.Rollback(); // nothing of the transaction may stay open for the read
    Rows count;
    if (db.ReadRows(statements::CountCardNo(cardNo), count) != 1) return std::nullopt;
    return count.Int(0, "N") > 0;
}

// The card's CardInfo row, in a transaction of its own that also checks that
// no other row holds its number: a lock database without a key on CARDNO
// (or a GetCardNo that hands a number out twice) would otherwise let two
// desks write two cards with one number. A failure before the COMMIT leaves
// nothing: the transaction is rolled back, by us or by the server when the
// connection is gone.
// `more` writes the rest of the card's rows in the same transaction; its
// failure (a result code in `refused`) rolls everything back.
RowInsert InsertOwnRow(TMYDATA& db, int cardNo, const std::string& insert, const std::vector<Param>& params,
                       const std::function<std::int32_t()>& more, std::int32_t& refused, std::vector<Param>& stored) {
    constexpr int kTries = 4;
    for (int attempt = 1;; ++attempt) {
        refused = 0;
        const bool begun = db.Begin("CardRow");
        // The row and the count of rows with its number, in one exchange.
        std::vector<Rows> got;
        const bool inserted =
            begun && db.RunBatch({{insert, params, false},
                                  {statements::CountCardNo(cardNo), {}, true},
                                  {statements::SelectOwner(cardNo), {}, true}},
                                 got);
        const bool duplicate = begun && !inserted && db.LastFailureWasDuplicateKey();
        const bool counted = inserted && got[1].Count() == 1;
        const long long withItsNumber = counted ? got[1].Int(0, "N") : 0;
        if (withItsNumber == 1) {
            // The row's texts as the database keeps them: what its clean-up matches.
            if (got[2].Count() == 1)
                stored = {got[2].Text(0, "HOLDER"), got[2].Text(0, "IDNO"), got[2].Text(0, "ISSUER")};
            refused = more();
            if (refused == 0) {
                const auto committed = db.CommitChecked("CardRow");
                if (committed == TMYDATA::CommitOutcome::Committed) return RowInsert::Ours;
                if (committed == TMYDATA::CommitOutcome::Unknown) {
                    // Committed, or rolled back by the server: the row says which.
                    const auto landed = RowLanded(db, cardNo);
                    if (!landed) return RowInsert::Unknown;
                    if (*landed) {
                        LibraryLog("Card " + std::to_string(cardNo) + ": the COMMIT of its CardInfo row failed, and "
                                   "the row is there: it was committed");
                        return RowInsert::Ours;
                    }
                }
                // Not committed, for certain: the whole transaction again, as for a statement that lost.
                if (!db.LastFailureWasContention() || attempt >= kTries) return RowInsert::Failed;
                LibraryLog("Card " + std::to_string(cardNo) + ": the COMMIT of its CardInfo row lost to another "
                           "session and nothing was committed; it is written again (" + std::to_string(attempt + 1) +
                           " of " + std::to_string(kTries) + ")");
                continue;
            }
            db.Rollback();
            if (refused != WARDLEN_DATABASE_FAILED || !db.LastFailureWasContention() || attempt >= kTries)
                return RowInsert::Failed;
            continue;
        }
        db.Rollback();
        if (duplicate || withItsNumber > 1) return RowInsert::NumberTaken;
        if (!db.LastFailureWasContention() || attempt >= kTries) return RowInsert::Failed;
        LibraryLog("Card " + std::to_string(cardNo) + ": writing its CardInfo row lost to another session (a "
                   "deadlock's victim, or a lock wait timed out); it is written again (" + std::to_string(attempt + 1) +
                   " of " + std::to_string(kTries) + ")");
    }
}

// How often a card number another desk took at the same moment is replaced by a fresh one.
constexpr int kCardNumberTries = 5;

} // namespace

std::int32_t IssueKeyImpl(int issueKind, std::int32_t port, const char* lockNo, const char* doorCodes,
                          const char* period, const char* holder, const char* idNo, std::int32_t breakfast,
                          std::int32_t overwrite, std::int32_t* cardNoOut) {
    SessionState& s = Session();
    if (!s.started) return WARDLEN_NO_SESSION;
    if (!lockNo || !period) return WARDLEN_INVALID_ARGUMENT;
    const auto start = ReadPeriodHalf(period, 0);
    const auto end = ReadPeriodHalf(period, 12);
    if (!start || !end) return WARDLEN_INVALID_ARGUMENT;
    TMYDATA& db = *s.database;
    const std::string holderText = holder ? holder : "";
    const std::string idText = idNo ? idNo : "";
    auto unfit = UnfitText({{"LockNo", lockNo, CapacityOf(s.textColumns, "CardLock.LOCKNO")},
                            {"Holder", holderText, CapacityOf(s.textColumns, "CardInfo.HOLDER")},
                            {"IdNo", idText, CapacityOf(s.textColumns, "CardInfo.IDNO")}});
    if (!unfit && doorCodes) unfit = UnfitDoorCodes(doorCodes, CapacityOf(s.textColumns, "CardDoor.DOORCODE"));
    if (unfit) {
        LibraryLog("A card for " + common::CodePage::System().ToUtf8(lockNo) + " was refused, nothing written: " + *unfit);
        return WARDLEN_INVALID_ARGUMENT;
    }

    if (!s.journal) {
        LibraryLog(std::string("A card for ") + common::CodePage::System().ToUtf8(lockNo) +
                   " was refused: this session has no journal (see its start above); nothing was written");
        return WARDLEN_JOURNAL_FAILED;
    }

    const int timeFlag = 1;
    int unlockFlag = 0, noFlag = 0;
    if (s.lockVersion != 2) {
        Rows right;
        if (db.ReadRows(statements::SelectCardRight(), right) > 0) {
            try {
                unlockFlag = static_cast<int>(right.Int(0, "UNLOCKFLAG"));
                noFlag = static_cast<int>(right.Int(0, "NOFLAG"));
            } catch (const MissingColumn&) {
                // Card rights stay at their defaults, as when the read fails.
            }
        }
    }
    const int cappedBreakfast = breakfast > 5 ? 5 : breakfast;

    IssueProgress progress{*s.journal, Intent{}};
    progress.intent.kind = Intent::Kind::Issue;
    progress.intent.port = port;
    progress.intent.period = period;
    progress.intent.newStay = issueKind == kIssueNew;
    int cardNo = 0;
    bool inserted = false, insertUnknown = false;
    CardRights rights;
    std::int32_t refused = 0; // what the card's locks and doors were refused with
    const std::vector<Param> owner = {holderText, idText, s.operatorName};
    // The same texts as the database keeps them, once the row is written: what its clean-up matches.
    std::vector<Param> ownRow = owner;
    for (int attempt = 0; attempt < kCardNumberTries; ++attempt) {
        cardNo = db.NextCardNo(s.modelCode);
        if (cardNo < 0) return WARDLEN_DATABASE_FAILED; // Wardlen.log has the procedure's failure
        if (cardNo == 0) {
            LibraryLog("A card for " + common::CodePage::System().ToUtf8(lockNo) + " was refused, nothing written: the "
                       "lock database has no free card number (GetCardNo gave none; every number up to " +
                       std::to_string(TMYDATA::MaxCardNo(s.modelCode)) + " is taken). The lock software must purge "
                       "old cards (or check out the rooms of departed guests) to free numbers");
            return WARDLEN_NO_FREE_CARD_NUMBER;
        }
        progress.intent.cardNo = cardNo;
        progress.intent.step = Step::Recorded;
        if (!progress.journal.Record(progress.intent))
            return JournalRefused(progress.journal, cardNo, "nothing was recorded");
        const RowInsert row = InsertOwnRow(db, cardNo,
                                           statements::InsertCardInfo(cardNo, s.dbVersion, db.DateTimeLiteral(*start),
                                                                      db.DateTimeLiteral(*end), cappedBreakfast,
                                                                      unlockFlag, timeFlag, noFlag, db.Kind()),
                                           owner, [&]() -> std::int32_t {
                                               try {
                                                   return InsertLocksAndDoors(db, s.modelCode, cardNo, lockNo,
                                                                              doorCodes, rights);
                                               } catch (const MissingColumn&) {
                                                   return WARDLEN_DATABASE_FAILED; // rolled back with the row
                                               }
                                           },
                                           refused, ownRow);
        inserted = row == RowInsert::Ours;
        // Only a COMMIT whose answer was lost may have written the row unseen.
        insertUnknown = row == RowInsert::Unknown;
        if (row != RowInsert::NumberTaken) break;
        progress.journal.Done(Intent::Kind::Issue, cardNo);
        LibraryLog("Card number " + std::to_string(cardNo) + " was taken by another issue at the same moment; "
                   "a new number is taken");
    }
    if (!inserted && !insertUnknown) {
        // Nothing of ours exists: every number was taken, or the rows were refused.
        progress.journal.Done(Intent::Kind::Issue, cardNo);
        // A connection lost on the way is replaced, so that the session goes on.
        Rows alive;
        if ((refused == 0 || refused == WARDLEN_DATABASE_FAILED) && db.ReadRows(statements::SelectSysPara(), alive) < 0)
            db.Connect(s.softwareType, s.server);
        return refused != 0 ? refused : WARDLEN_DATABASE_FAILED;
    }

    std::int32_t result = WARDLEN_DATABASE_FAILED;
    if (inserted) {
        try {
            result = IssueRecordedCard(s, progress, issueKind, port, rights, *start, *end, cardNo, overwrite,
                                       unlockFlag, noFlag, cardNoOut);
        } catch (const MissingColumn&) {
            result = WARDLEN_DATABASE_FAILED;
        }
    }
    if (result == WARDLEN_OK) {
        if (!progress.supersessionPending) progress.journal.Done(Intent::Kind::Issue, cardNo);
        return result;
    }
    // A card that exists (or may) keeps its row: the lock software knows its
    // number, and the entry at "written" lets the next start settle it.
    if (progress.cardLeftValid || progress.recordUnknown) return result;
    if (progress.recordedRetired) {
        progress.journal.Done(Intent::Kind::Issue, cardNo);
        return result;
    }
    const bool removed = RemoveFailedRecord(s, cardNo, *start, *end, ownRow);
    if (removed) {
        progress.journal.Done(Intent::Kind::Issue, cardNo);
    } else {
        progress.intent.step = Step::Cleanup;
        progress.journal.Record(progress.intent);
        LibraryLog("Card " + std::to_string(cardNo) + ": the issue failed with " + common::ResultCodeHex(result) +
                   " and the clean-up of its CardInfo row failed (lock database): " +
                   (inserted ? std::string("the row says valid for a card that was not written")
                             : std::string("if the failed insert wrote the row after all, it says valid for a card "
                                           "that was not written")) +
                   "; the next session start removes it");
    }
    return result;
}

} // namespace wardlen
