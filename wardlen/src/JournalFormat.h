// The text of one intent journal: who owns it, which lock database its
// entries belong to, the entries, and a seal over all of it. A file whose
// seal does not match was damaged (a disk that lost a write, a hand edit)
// and is never acted on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wardlen {

// The steps of an entry, as the journal names them (one table in
// JournalFormat.cpp gives each its name in the file).
// Issue: Recorded (the CardInfo row is being inserted; IssueKey not called),
// Writing (IssueKey called), Written (IssueKey done, CARDID not yet stored),
// Superseding (card recorded, the room's older cards not yet retired),
// Cleanup (a failed issue's row could not be deleted).
// Erase: Marked (the row says erased, the card is being erased), Unasked
// (setting the row to erased failed: the encoder was never asked).
// Unknown: a name this version does not know (kept in Intent::stepName).
enum class Step { Recorded, Writing, Written, Superseding, Cleanup, Marked, Unasked, Unknown };
// "recorded", "writing", ...: the step's name in the journal file.
const char* StepName(Step step);

// What the library is about to do to one card, written down before it does it.
struct Intent {
    enum class Kind { Issue, Erase };
    Kind kind = Kind::Issue;
    int cardNo = 0;
    // The encoder port of the operation: recovery reads the card there.
    std::int32_t port = 0;
    Step step = Step::Unknown;
    std::string stepName; // as read, when the step is Unknown
    // The identifier of the physical card that lay on the encoder when the
    // step began (issue: the card about to be written; erase: the card being
    // erased). nullopt or 0: the driver gave none, so it proves nothing.
    std::optional<std::int32_t> cardIdBefore;
    // Issue, "written" and later: the identifier IssueKey gave the new card.
    std::int32_t cardId = 0;
    // Issue: the card's period as inserted ("yyyymmddhhnnyyyymmddhhnn"), so
    // that only this issue's row is ever deleted, not another's with the number.
    std::string period;
    // Issue: a new stay (its older cards are retired) and its bed number.
    bool newStay = false;
    int bedNo = 0;
    // Issue, a new stay: the room's cards that were valid before this one was
    // written, by number: what it supersedes. Recovery retires exactly those
    // still valid. nullopt in an entry of an earlier version, which had none.
    std::optional<std::vector<int>> supersedes;
    // Erase: the record as it was before, to put back.
    std::string statusBefore;
    std::optional<std::string> eraserBefore, eraseTimeBefore;
};

// The file names: Wardlen-<owner>@<tag>.journal beside Wardlen.ini, its lock
// file <journal>.lock, and the earlier single journal of every program.
constexpr const char* kJournalPrefix = "Wardlen-";
constexpr const char* kJournalSuffix = ".journal";
constexpr const char* kJournalLockSuffix = ".lock";
constexpr const char* kLegacyJournal = "Wardlen.journal";
// Where a journal that cannot be read is kept aside, beside Wardlen.ini.
constexpr const char* kDamagedJournalFolder = "Wardlen-damaged";
// Whether a file name is a journal's (the earlier single one included).
bool IsJournalFileName(const std::string& name);

// A journal's name carries its lock database's tag (a hash of the identity
// its entries name): Wardlen-<owner>@<tag>.journal. A session start passes
// over the journals of other databases by name alone, however many lie in
// the folder. Older journals carry none and are read to tell.
std::string DatabaseTag(const std::string& database);
// Whether a journal's (or its lock or temporary file's) name carries a tag
// other than `ourTag`.
bool NamedForAnotherDatabase(const std::string& name, const std::string& ourTag);

struct JournalContent {
    std::string owner;    // the program and process that writes it
    std::string database; // the lock database its entries belong to
    std::vector<Intent> entries;
    // Where its encoders are: the workstation (WorkstationName()) of the
    // session, and its process there, so that another session can tell a
    // living owner from a gone one by more than a lock file.
    std::string workstation;
    long process = 0;
};

// The file's bytes, sealed.
std::string SerializeJournal(const JournalContent& content);

// nullopt when the bytes are not a whole journal: no seal, a seal that does
// not match, or entries that cannot be read. `legacy`: a journal of the
// earlier single-file form, which had no seal, owner or database.
std::optional<JournalContent> ParseJournal(std::string_view bytes, bool legacy = false);

} // namespace wardlen
