#include "Recovery.h"

#include "CardOperations.h"
#include "Encodings.h"
#include "IntentJournal.h"
#include "LibraryLog.h"
#include "ReaderDriver.h"
#include "Session.h"
#include "Statements.h"
#include "WardlenSettings.h"
#include "common/TextUtil.h"

namespace wardlen {

namespace {

// A card lies on the encoder: a readable one, or one without data.
bool Present(const EncoderCard& card) { return card.read == 0 || card.WithoutData(); }

bool Holds(const EncoderCard& card, int cardNo) {
    return card.read == 0 && card.kind == kGuestCardKind && card.number == cardNo;
}

std::string Card(int cardNo) { return "Card " + std::to_string(cardNo); }

// True when the entry is settled; `rows`: how many CardInfo rows the card has.
bool RecoverIssue(SessionState& s, const Intent& intent, int rows) {
    TMYDATA& db = *s.database;
    const std::string card = Card(intent.cardNo);

    if (intent.step == "recorded" || intent.step == "cleanup") {
        // IssueKey was never called for it, or the issue failed: the row is a card nobody holds.
        if (rows > 0 && !db.Execute(statements::DeleteCardInfo(intent.cardNo))) return false;
        LibraryLog(card + (intent.step == "recorded" ? ": its issue stopped before the card was written"
                                                     : ": its issue had failed and its record had stayed behind") +
                   (rows > 0 ? "; its record was removed" : "; it has no record"));
        return true;
    }
    if (intent.step != "writing" && intent.step != "written") return true;

    const EncoderCard onEncoder = ReadEncoderCard(s, intent.port);
    if (Holds(onEncoder, intent.cardNo)) {
        if (rows > 0) {
            if (!db.Execute(statements::UpdateCardId(onEncoder.cardId, intent.cardNo))) return false;
            LibraryLog(card + " was written but its card identifier was not stored: stored now, the card on the "
                              "encoder is valid and recorded (a new card for the room supersedes it)");
        } else {
            const std::int32_t erased = EraseKey(intent.port, CardNumberText(intent.cardNo, s.modelCode).c_str(),
                                                 onEncoder.cardId, s.modelCode);
            LibraryLog(card + " was written but has no record; " +
                       (erased == 0 ? std::string("the card on the encoder was erased")
                                    : "erasing it failed with " + common::ResultCodeHex(erased) +
                                          ": take the card off the encoder, it still opens doors"));
        }
        return true;
    }
    if (intent.step == "written") {
        // IssueKey had answered: the card exists, though it is not on the encoder now.
        if (rows > 0) {
            if (!db.Execute(statements::UpdateCardId(intent.cardId, intent.cardNo))) return false;
            LibraryLog(card + " was written but its card identifier was not stored: stored now from the journal; "
                              "the card is valid and recorded, and no longer on the encoder");
        } else {
            LibraryLog(card + " was written and has no record, and it is not on the encoder: if it is found, erase "
                              "it; it opens doors until its validity ends");
        }
        return true;
    }
    // "writing": IssueKey may or may not have written it.
    if (Present(onEncoder)) {
        if (rows > 0 && !db.Execute(statements::DeleteCardInfo(intent.cardNo))) return false;
        LibraryLog(card + ": its issue stopped while the card was being written, and the encoder holds another "
                          "card: card " + std::to_string(intent.cardNo) + " was never written" +
                   (rows > 0 ? "; its record was removed" : ""));
    } else {
        LibraryLog(card + ": its issue stopped while the card was being written, and no card lies on the encoder: "
                          "whether the card was written is unknown. Its record stays as the lock database has it; "
                          "check card " + std::to_string(intent.cardNo) + " out if no guest holds it");
    }
    return true;
}

bool RecoverErase(SessionState& s, const Intent& intent, int rows) {
    TMYDATA& db = *s.database;
    const std::string card = Card(intent.cardNo);
    if (rows == 0) {
        LibraryLog(card + ": its erase stopped, and it has no record any more; nothing to repair");
        return true;
    }
    const EncoderCard onEncoder = ReadEncoderCard(s, intent.port);
    const bool sameCard = !intent.cardIdBefore || *intent.cardIdBefore == 0 || onEncoder.cardId == *intent.cardIdBefore;
    if (Holds(onEncoder, intent.cardNo) && sameCard) {
        // The card still opens its doors: its record says so again.
        Rows before;
        before.columns = {"STATUS", "ERASER", "ERASETIME"};
        before.values = {{intent.statusBefore, intent.eraserBefore, intent.eraseTimeBefore}};
        if (!RestoreRecord(db, intent.cardNo, before)) return false;
        LibraryLog(card + ": its erase stopped before the card was erased; its record was put back as it was "
                          "(status " + intent.statusBefore + ")");
    } else if (Present(onEncoder)) {
        LibraryLog(card + ": its erase was done before the stop; its record says erased");
    } else {
        LibraryLog(card + ": its erase stopped and no card lies on the encoder: its record says erased; if card " +
                   std::to_string(intent.cardNo) + " still opens doors, erase it");
    }
    return true;
}

} // namespace

void RecoverUnfinished(SessionState& s) {
    IntentJournal journal = IntentJournal::Beside(SettingsFolder());
    for (const auto& intent : journal.Unfinished()) {
        bool settled = false;
        try {
            Rows info;
            const int rows = s.database->ReadRows(statements::SelectCardInfo(intent.cardNo), info);
            settled = rows >= 0 && (intent.kind == Intent::Kind::Issue ? RecoverIssue(s, intent, rows)
                                                                       : RecoverErase(s, intent, rows));
        } catch (const MissingColumn&) {
            settled = false;
        }
        if (settled) journal.Done(intent.kind, intent.cardNo);
        else
            LibraryLog(Card(intent.cardNo) + ": repairing its interrupted " +
                       (intent.kind == Intent::Kind::Issue ? "issue" : "erase") +
                       " failed in the lock database; it is tried again at the next session start");
    }
}

} // namespace wardlen
