#include "Recovery.h"

#include "CardOperations.h"
#include "Encodings.h"
#include "IntentJournal.h"
#include "JournalLock.h"
#include "LibraryLog.h"
#include "ReaderDriver.h"
#include "Session.h"
#include "Statements.h"
#include "UnsettledCards.h"
#include "WardlenSettings.h"
#include "common/DateTime.h"
#include "common/DurableFile.h"
#include "common/FilePath.h"
#include "common/ModuleFolder.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace wardlen {

namespace {

// A card lies on the encoder: a readable one, or one without data.
bool Present(const EncoderCard& card) { return card.read == 0 || card.WithoutData(); }

bool Holds(const EncoderCard& card, int cardNo) {
    return card.read == 0 && card.kind == kGuestCardKind && card.number == cardNo;
}

// The physical card that lay there when the step began, by its chip's identifier.
bool SameChip(const EncoderCard& card, const Intent& intent) {
    return Present(card) && intent.cardIdBefore && *intent.cardIdBefore != 0 && card.cardId == *intent.cardIdBefore;
}

std::string Card(int cardNo) { return "Card " + std::to_string(cardNo); }

// An outcome nothing proves: Wardlen.log says it with what the front desk
// should do, and Wardlen.unsettled keeps it for whoever checks the installation.
void Unproven(const Intent& intent, const std::string& text) {
    LibraryLog(Card(intent.cardNo) + ": " + text);
    if (!ListUnsettled(intent.cardNo, intent.kind == Intent::Kind::Issue, text, intent.newStay, intent.bedNo,
                       intent.supersedes))
        LibraryLog(Card(intent.cardNo) + ": " + std::string(kUnsettledFile) + " cannot be written; the line above is all");
}

// The row of an issue whose card provably was never written goes, and only its own row.
bool RemoveUnwritten(TMYDATA& db, const Intent& intent, int rows, const std::string& why) {
    const auto start = ReadPeriodHalf(intent.period.c_str(), 0), end = ReadPeriodHalf(intent.period.c_str(), 12);
    if (rows > 0) {
        // A journal of the earlier form has no period: its row goes by number, as it did then.
        const std::string sql = start && end ? statements::DeleteUnwrittenCard(intent.cardNo, db.DateTimeLiteral(*start),
                                                                               db.DateTimeLiteral(*end))
                                             : statements::DeleteCardInfo(intent.cardNo);
        if (!db.Execute(sql)) return false;
    }
    LibraryLog(Card(intent.cardNo) + why + (rows > 0 ? "; its record was removed" : "; it has no record"));
    return true;
}

// A new stay's supersession finished after a stop: the cards its journal
// entry found valid before the card was written, those still valid, and no
// other. `said`: what the log line adds ("; ..."). An entry of an earlier
// version names none: then nothing is retired (no card's age is read from its
// number) and the desk is told to check the room. False when the lock
// database failed.
bool SupersedeAfterStop(TMYDATA& db, const Intent& intent, std::string& said) {
    said.clear();
    if (!intent.newStay || intent.bedNo <= 0) return true;
    if (!intent.supersedes) {
        said = "; its journal entry, of an earlier version, does not say which of the room's cards it supersedes: none "
               "was retired, check the room's valid cards in the lock software";
        return true;
    }
    int retired = 0;
    if (!SupersedeOlderCards(db, intent.cardNo, intent.bedNo, &*intent.supersedes, &retired)) return false;
    said = "; " + RetiredText(retired);
    return true;
}

// A card that provably exists: its identifier stored, the room's older cards
// retired for a new stay. `source` says where the identifier came from.
bool CompleteWritten(SessionState& s, const Intent& intent, std::int32_t cardId, const std::string& source) {
    TMYDATA& db = *s.database;
    if (!db.Execute(statements::UpdateCardId(cardId, intent.cardNo))) return false;
    std::string superseded;
    if (!SupersedeAfterStop(db, intent, superseded)) return false;
    LibraryLog(Card(intent.cardNo) + " was written but its card identifier was not stored: stored now " + source +
               "; the card is valid and recorded" + superseded);
    return true;
}

// A written card without a record opens doors nobody can check out: erased when it is on the encoder.
void TakeBackUnrecorded(SessionState& s, const Intent& intent, const EncoderCard& onEncoder) {
    if (!Holds(onEncoder, intent.cardNo)) {
        Unproven(intent, "it was written and has no record, and it is not on the encoder: if it is found, erase it; "
                         "it opens doors until its validity ends");
        return;
    }
    const std::int32_t erased = EraseKey(intent.port, CardNumberText(intent.cardNo, s.modelCode).c_str(),
                                         onEncoder.cardId, s.modelCode);
    if (erased == 0) LibraryLog(Card(intent.cardNo) + " was written but has no record; the card on the encoder was erased");
    else
        Unproven(intent, "it was written but has no record, and erasing it failed with " +
                             common::ResultCodeHex(erased) + ": take the card off the encoder, it still opens doors");
}

// True when the entry is settled; `rows`: how many CardInfo rows the card has, `info` them.
bool RecoverIssue(SessionState& s, const Intent& intent, int rows, const Rows& info) {
    if (intent.step == Step::Recorded || intent.step == Step::Cleanup) {
        // IssueKey was never called for it (the journal said "writing" first), or the issue had failed.
        return RemoveUnwritten(*s.database, intent, rows,
                               intent.step == Step::Recorded ? ": its issue stopped before the card was written"
                                                         : ": its issue had failed and its record had stayed behind");
    }
    if (intent.step == Step::Superseding) {
        if (rows == 0) return true;
        std::string superseded;
        if (!SupersedeAfterStop(*s.database, intent, superseded)) return false;
        LibraryLog(Card(intent.cardNo) + " was issued, and a stop had cut its supersession short" + superseded);
        return true;
    }
    if (intent.step != Step::Writing && intent.step != Step::Written) {
        Unproven(intent, "its journal entry names a step this version does not know (" + intent.stepName +
                             "); its record stays as the lock database has it");
        return true;
    }

    // The row holds an identifier: only this issue's record of its written
    // card stores one, so the write is proven as well as by the card itself.
    const std::int32_t recordedId = rows == 1 ? static_cast<std::int32_t>(info.Int(0, "CARDID")) : 0;
    if (recordedId != 0 && (intent.step == Step::Writing || recordedId == intent.cardId)) {
        std::string superseded;
        if (!SupersedeAfterStop(*s.database, intent, superseded)) return false;
        LibraryLog(Card(intent.cardNo) + " was written and recorded before the stop (its record holds the card's "
                                         "identifier " + std::to_string(recordedId) + "): it is valid" + superseded);
        return true;
    }
    const EncoderCard onEncoder = ReadEncoderCard(s, intent.port);
    // Proof of the write: card N on the encoder, on the chip that lay there
    // when the step began (or with the identifier IssueKey gave it).
    const bool idMatches = intent.step == Step::Written ? onEncoder.cardId == intent.cardId
                                                    : !intent.cardIdBefore || *intent.cardIdBefore == 0 ||
                                                          onEncoder.cardId == *intent.cardIdBefore;
    if (Holds(onEncoder, intent.cardNo) && idMatches) {
        if (rows == 0) {
            TakeBackUnrecorded(s, intent, onEncoder);
            return true;
        }
        return CompleteWritten(s, intent, onEncoder.cardId, "from the card on the encoder");
    }
    if (intent.step == Step::Written) {
        // IssueKey had answered: the card exists, though it is not on the encoder now.
        if (rows == 0) {
            TakeBackUnrecorded(s, intent, onEncoder);
            return true;
        }
        return CompleteWritten(s, intent, intent.cardId, "from the journal (the card is no longer on the encoder)");
    }
    // "writing": proof that it was not written is the same chip, without card N on it.
    if (SameChip(onEncoder, intent)) {
        return RemoveUnwritten(*s.database, intent, rows,
                               ": its issue stopped while the card was being written, and the card it was being "
                               "written to lies on the encoder without it: card " + std::to_string(intent.cardNo) +
                                   " was never written");
    }
    const std::string seen = !Present(onEncoder) ? "no card lies on the encoder"
                             : Holds(onEncoder, intent.cardNo)
                                 ? "a card " + std::to_string(intent.cardNo) + " with another identifier lies on the encoder"
                                 : "another card lies on the encoder";
    Unproven(intent, "its issue stopped while the card was being written, and " + seen +
                         ": whether the card was written is unknown. Its record stays, and its number is not given "
                         "again. Lay the card the clerk was writing on the encoder and read it: if it reads as card " +
                         std::to_string(intent.cardNo) + " it is valid; otherwise check card " +
                         std::to_string(intent.cardNo) + " out in the lock software");
    return true;
}

bool RecoverErase(SessionState& s, const Intent& intent, int rows) {
    TMYDATA& db = *s.database;
    if (rows == 0) {
        LibraryLog(Card(intent.cardNo) + ": its erase stopped, and it has no record any more; nothing to repair");
        return true;
    }
    if (intent.step == Step::Unasked) {
        // Its status update failed and the encoder was never asked to erase.
        Rows before;
        before.columns = {"STATUS", "ERASER", "ERASETIME"};
        before.values = {{intent.statusBefore, intent.eraserBefore, intent.eraseTimeBefore}};
        if (!RestoreRecord(db, intent.cardNo, before)) return false;
        LibraryLog(Card(intent.cardNo) + ": its erase failed in the lock database before the encoder was asked to "
                                         "erase it: the card was not erased, and its record was put back as it was "
                                         "(status " + intent.statusBefore + ")");
        return true;
    }
    const EncoderCard onEncoder = ReadEncoderCard(s, intent.port);
    const bool provenErased = SameChip(onEncoder, intent) && !Holds(onEncoder, intent.cardNo);
    if (provenErased) {
        LibraryLog(Card(intent.cardNo) + ": its erase was done before the stop (the same card lies on the encoder, "
                                         "erased); its record says erased");
        return true;
    }
    // Not erased, or not known to be: the record says valid again, as it was.
    Rows before;
    before.columns = {"STATUS", "ERASER", "ERASETIME"};
    before.values = {{intent.statusBefore, intent.eraserBefore, intent.eraseTimeBefore}};
    if (!RestoreRecord(db, intent.cardNo, before)) return false;
    const bool stillThere = Holds(onEncoder, intent.cardNo) &&
                            (!intent.cardIdBefore || *intent.cardIdBefore == 0 || onEncoder.cardId == *intent.cardIdBefore);
    if (stillThere) {
        LibraryLog(Card(intent.cardNo) + ": its erase stopped before the card was erased; its record was put back as "
                                         "it was (status " + intent.statusBefore + ")");
    } else {
        Unproven(intent, std::string("its erase stopped, and ") +
                             (Present(onEncoder) ? "another card lies on the encoder" : "no card lies on the encoder") +
                             ": whether the card was erased is unknown. Its record was put back as it was (status " +
                             intent.statusBefore + "); erase the card again when the guest returns it, or check card " +
                             std::to_string(intent.cardNo) + " out in the lock software");
    }
    return true;
}

// Whether settling the entry needs the card on its encoder as evidence
// (what the row holds settles the others anywhere).
bool NeedsTheEncoder(const Intent& intent, int rows, const Rows& info) {
    if (intent.kind == Intent::Kind::Erase) return intent.step == Step::Marked && rows > 0;
    if (intent.step != Step::Writing && intent.step != Step::Written) return false;
    const auto recordedId = rows == 1 ? info.Int(0, "CARDID") : 0;
    return !(recordedId != 0 && (intent.step == Step::Writing || recordedId == intent.cardId));
}

// Settles what it can; returns the entries that stay. `workstation`: where
// the journal's encoders are, when not this session's.
std::vector<Intent> Settle(SessionState& s, const std::vector<Intent>& entries, const std::string& workstation) {
    std::vector<Intent> left;
    for (const auto& intent : entries) {
        bool settled = false;
        try {
            Rows info;
            const int rows = s.database->ReadRows(statements::SelectCardInfo(intent.cardNo), info);
            if (rows >= 0 && !workstation.empty() && NeedsTheEncoder(intent, rows, info)) {
                // This session's encoder is not the one that holds the evidence.
                LibraryLog(Card(intent.cardNo) + ": its interrupted " +
                           (intent.kind == Intent::Kind::Issue ? "issue" : "erase") + " was on the encoder of the "
                           "workstation " + workstation + ", whose card is the evidence: it is left for the next "
                           "session there");
                left.push_back(intent);
                continue;
            }
            settled = rows >= 0 && (intent.kind == Intent::Kind::Issue ? RecoverIssue(s, intent, rows, info)
                                                                       : RecoverErase(s, intent, rows));
        } catch (const MissingColumn&) {
            settled = false;
        }
        if (settled) continue;
        left.push_back(intent);
        LibraryLog(Card(intent.cardNo) + ": repairing its interrupted " +
                   (intent.kind == Intent::Kind::Issue ? "issue" : "erase") +
                   " failed in the lock database; it is tried again at the next session start");
    }
    return left;
}

// Told once per process: a journal of another lock database waits for a session on that one.
// Journals of another lock database as this process last saw them, for the
// database it looked from: passed over while they stay as they were (a look
// at their size and time instead of a lock and a read at every session start).
struct ForeignSeen {
    std::string ourDatabase;
    common::FileStamp stamp;
};
std::mutex g_foreignMutex;
std::map<std::string, ForeignSeen> g_foreign;

bool KnownForeign(const std::string& path, const std::string& ourDatabase) {
    const std::lock_guard<std::mutex> one(g_foreignMutex);
    const auto seen = g_foreign.find(path);
    if (seen == g_foreign.end() || seen->second.ourDatabase != ourDatabase) return false;
    const auto now = common::FileStampOf(path);
    return now && *now == seen->second.stamp;
}

void RememberForeign(const std::string& path, const std::string& ourDatabase) {
    const auto stamp = common::FileStampOf(path);
    const std::lock_guard<std::mutex> one(g_foreignMutex);
    if (stamp) g_foreign[path] = ForeignSeen{ourDatabase, *stamp};
}

void ForeignOnce(const std::string& path, const std::string& database) {
    static std::mutex lock;
    static std::set<std::string> told;
    const std::lock_guard<std::mutex> one(lock);
    if (!told.insert(path).second) return;
    LibraryLog("The journal " + path + " holds unfinished work of the lock database " + database +
               ", not this session's: it is settled by the next session start on that database");
}

// Told once per process: journals named for another lock database are
// passed over unread.
void ForeignByNameOnce(const std::string& first) {
    static std::once_flag told;
    std::call_once(told, [&] {
        LibraryLog("Journals of another lock database lie in the Wardlen folder (their names say so; the first: " +
                   first + "): they are left for a session on that database");
    });
}

// Told once per process: a journal whose lock file is gone is settled only once its owner provably is.
void OwnerMayLiveOnce(const std::string& path, const JournalContent& content) {
    static std::mutex lock;
    static std::set<std::string> told;
    const std::lock_guard<std::mutex> one(lock);
    if (!told.insert(path).second) return;
    LibraryLog("The journal " + path + " has lost its lock file, and its owner (process " +
               std::to_string(content.process) + " on " + (content.workstation.empty() ? "?" : content.workstation) +
               ") " + (content.workstation.empty() || content.workstation == WorkstationName()
                           ? "still runs"
                           : "runs elsewhere, so whether it still runs cannot be seen here") +
               ": it is left alone until its owner is provably gone. Never delete a journal's lock file");
}

// True when the file leaves nothing for this database's sessions to settle
// (gone, kept aside, or another database's); false when it may yet (its
// owner lives, or entries stay).
bool SettleJournal(SessionState& s, const std::string& folder, const std::string& name) {
    const std::string path = folder + name;
    if (KnownForeign(path, s.databaseIdentity)) return true;
    const std::string lockPath = path + kJournalLockSuffix;
    // A journal with entries always has its lock file: one that is missing
    // was removed by hand, and its owner may still run.
    const bool lockFileWasThere = common::PathExists(lockPath);
    bool busy = false;
    const auto lock = JournalLock::TryTake(lockPath, &busy);
    if (!lock) {
        if (!busy) LibraryLog("The journal " + path + " cannot be settled: its lock file cannot be opened");
        return false; // busy: its owner is alive and finishes its own work
    }
    const bool legacy = name == kLegacyJournal;
    const auto bytes = common::ReadWholeFile(path);
    if (!bytes) { // settled and removed by another session meanwhile
        common::RemoveFileDurably(lockPath);
        return true;
    }
    const auto content = ParseJournal(*bytes, legacy);
    if (!content) {
        std::string stamp = common::FormatIsoSeconds(common::NowLocal());
        for (char& c : stamp)
            if (c == ' ' || c == ':') c = '-';
        // In a folder of their own: kept as long as an operator wants, they
        // never lengthen the list every session start goes through.
        const std::string asideFolder = folder + kDamagedJournalFolder;
        const std::string aside = common::WithTrailingSeparator(asideFolder) + name + ".damaged-" + stamp;
        std::string error;
        const bool kept = common::MakeFolder(asideFolder)
                              ? common::RenameFileDurably(path, aside, &error)
                              : (error = "the folder " + asideFolder + " cannot be made", false);
        LibraryLog("The journal " + path + " is damaged (it cannot be read whole) and nothing in it was acted on; " +
                   (kept ? "it was kept aside as " + aside : "it could not be kept aside (" + error + ")") +
                   ". Cards issued or erased just before the last stop may disagree with the lock database: check "
                   "the cards of that time in the lock software");
        if (kept) common::RemoveFileDurably(lockPath);
        return kept;
    }
    const std::string here = WorkstationName();
    if (!lockFileWasThere && content->process > 0 &&
        (content->workstation != here || common::ProcessIsAlive(content->process))) {
        common::RemoveFileDurably(lockPath); // made just now: the next look must see it missing too
        OwnerMayLiveOnce(path, *content);
        return false;
    }
    if (!content->database.empty() && content->database != s.databaseIdentity) {
        ForeignOnce(path, content->database);
        RememberForeign(path, s.databaseIdentity);
        return true;
    }
    JournalContent rest = *content;
    rest.entries = Settle(s, content->entries, content->workstation == here ? std::string() : content->workstation);
    std::string error;
    const bool written = rest.entries.empty()
                             ? common::RemoveFileDurably(path, &error)
                             : common::ReplaceFileDurably(path, SerializeJournal(rest), &error);
    if (!written)
        LibraryLog("The journal " + path + " cannot be written (" + error + "): its settled entries stay there and "
                   "are looked at again, on the evidence, at the next session start");
    else if (rest.entries.empty())
        common::RemoveFileDurably(lockPath);
    return written && rest.entries.empty();
}

} // namespace

namespace {

// What a crash leaves beside the journals: a lock file whose journal is gone
// (the owner ended between removing the one and the other) and a journal's
// temporary file (".tmp<process>", written but not yet renamed). Each goes
// only when provably nobody's: the lock of its journal can be taken.
void RemoveOwnerlessLeftovers(const std::string& folder, const std::string& name, const std::string& ourTag,
                              const std::string& own) {
    std::string journal;
    if (name.size() > std::strlen(kJournalLockSuffix) &&
        name.compare(name.size() - std::strlen(kJournalLockSuffix), std::string::npos, kJournalLockSuffix) == 0) {
        journal = name.substr(0, name.size() - std::strlen(kJournalLockSuffix));
        if (!IsJournalFileName(journal) || NamedForAnotherDatabase(journal, ourTag) ||
            common::PathExists(folder + journal))
            return;
    } else if (const auto tmp = name.rfind(".tmp"); tmp != std::string::npos) {
        journal = name.substr(0, tmp);
        if (!IsJournalFileName(journal) || NamedForAnotherDatabase(journal, ourTag) ||
            name.find_first_not_of("0123456789", tmp + 4) != std::string::npos)
            return;
    } else {
        return;
    }
    if (folder + journal == own) return;
    const std::string lockPath = folder + journal + kJournalLockSuffix;
    // Without its lock file nothing proves the owner gone (SettleJournal says so).
    if (!common::PathExists(lockPath)) return;
    bool busy = false;
    const auto lock = JournalLock::TryTake(lockPath, &busy);
    if (!lock) return; // its owner lives
    if (name != journal + kJournalLockSuffix) common::RemoveFileDurably(folder + name);
    // The lock file goes too unless its journal is there to be settled.
    if (!common::PathExists(folder + journal)) common::RemoveFileDurably(lockPath);
}

} // namespace

namespace {

// The Wardlen folder as the last session of this process left it, fully
// settled: a start soon after that finds it unchanged (no file made or
// removed since, by anyone) has nothing to settle, and need not list it.
struct QuietFolder {
    std::string folder, database;
    common::FileStamp stamp;
    std::chrono::steady_clock::time_point at;
};
std::mutex g_quietMutex;
std::optional<QuietFolder> g_quiet;
// A folder is listed at least this often, however quiet it looks.
constexpr std::chrono::seconds kQuietFor{60};

bool StillQuiet(const std::string& folder, const std::string& database, const std::optional<common::FileStamp>& now) {
    const std::lock_guard<std::mutex> one(g_quietMutex);
    return g_quiet && now && g_quiet->folder == folder && g_quiet->database == database && g_quiet->stamp == *now &&
           std::chrono::steady_clock::now() - g_quiet->at < kQuietFor;
}

} // namespace

void NoteSessionEnded(const SessionState& s, bool leftNothing) {
    const std::string folder = SettingsFolder();
    const auto stamp = common::FileStampOf(folder);
    const std::lock_guard<std::mutex> one(g_quietMutex);
    if (!leftNothing || !s.folderSettled || !stamp) {
        g_quiet.reset();
        return;
    }
    g_quiet = QuietFolder{folder, s.databaseIdentity, *stamp, std::chrono::steady_clock::now()};
}

void RecoverUnfinished(SessionState& s, const std::optional<common::FileStamp>& folderBefore) {
    const std::string folder = SettingsFolder();
    s.folderSettled = StillQuiet(folder, s.databaseIdentity, folderBefore);
    if (s.folderSettled) return;
    bool settled = true;
    const std::string own = s.journal ? s.journal->Path() : std::string();
    // Journals, their lock and temporary files all begin so: the day logs beside them are passed over.
    const std::vector<std::string> names = common::FileNamesIn(folder, "Wardlen");
    const std::string ourTag = DatabaseTag(s.databaseIdentity);
    std::string firstForeign;
    for (const auto& name : names) {
        if (!IsJournalFileName(name) || folder + name == own) continue;
        if (NamedForAnotherDatabase(name, ourTag)) {
            if (firstForeign.empty()) firstForeign = folder + name;
            continue;
        }
        settled = SettleJournal(s, folder, name) && settled;
    }
    if (!firstForeign.empty()) ForeignByNameOnce(firstForeign);
    // Then what crashes left: temporary files before the lock files that
    // prove them ownerless (another database's by their names alone: a
    // folder may hold thousands of its journals, each with its lock file).
    for (const bool temporary : {true, false})
        for (const auto& name : names)
            if (!IsJournalFileName(name) && (name.find(".journal.tmp") != std::string::npos) == temporary)
                RemoveOwnerlessLeftovers(folder, name, ourTag, own);
    s.folderSettled = settled;
}

} // namespace wardlen
