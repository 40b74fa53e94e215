/*
 * Keeps a session's pending card work in memory and mirrors it to a journal file. Open takes the
 * lock file before anything can be written; Record and Done then change the entry list and have
 * Write bring the file into line. Both put the old list back when writing fails, so memory does
 * not run ahead of the disk. The journal file exists only while there are entries.
 */
#include "IntentJournal.h"

#include "LibraryLog.h"
#include "WardlenSettings.h"
#include "common/DateTime.h"
#include "common/DurableFile.h"
#include "common/ModuleFolder.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <random>

namespace wardlen {

namespace {

std::string Kind(Intent::Kind kind) { return kind == Intent::Kind::Issue ? "issue" : "erase"; }

} // namespace

std::unique_ptr<IntentJournal> IntentJournal::Open(const std::string& folder, const std::string& database,
                                                   std::string& error) {
    std::random_device random;
    // A process id alone is not unique: it can be reused, repeat on another machine sharing the
    // folder, or serve two sessions of one process. The random part tells those apart.
    const std::string owner = std::to_string(common::CurrentProcessId()) + "-" + common::HexPadded(random(), 8);
    std::unique_ptr<IntentJournal> journal(new IntentJournal);
    journal->path_ = folder + kJournalPrefix + owner + kJournalSuffix;
    journal->lock_ = JournalLock::TryTake(journal->path_ + kJournalLockSuffix);
    if (!journal->lock_) {
        error = "its lock file " + journal->path_ + kJournalLockSuffix + " cannot be made";
        return nullptr;
    }
    journal->content_.owner =
        "process " + std::to_string(common::CurrentProcessId()) + ", session started " + common::FormatIsoSeconds(common::NowLocal());
    journal->content_.database = database;
    journal->content_.workstation = WorkstationName();
    journal->content_.process = common::CurrentProcessId();
    return journal;
}

// The members, lock_ among them, are destroyed after this body, which is why the lock is still
// held during the removal.
IntentJournal::~IntentJournal() {
    // A journal with entries stays for the next session start; an empty
    // one's lock file goes while it is still held, so nobody settles it.
    if (content_.entries.empty()) common::RemoveFileDurably(path_ + kJournalLockSuffix);
}

// Each change rewrites the whole file, so its cost grows with the entries. An empty list means
// removing the file; both ways leave the reason for a failure in error_.
bool IntentJournal::Write() {
    if (content_.entries.empty()) return common::RemoveFileDurably(path_, &error_);
    return common::ReplaceFileDurably(path_, SerializeJournal(content_), &error_);
}

std::string IntentJournal::Failure() const { return "the journal " + path_ + " cannot be written (" + error_ + ")"; }

bool IntentJournal::Record(const Intent& intent) {
    // What is in memory follows what is on the disk: put back when the write fails.
    const std::vector<Intent> before = content_.entries;
    auto& entries = content_.entries;
    // Kind and card number together are the key: a later step of the same issue replaces its
    // entry, while an issue and an erase of one card stand side by side.
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&](const Intent& e) { return e.kind == intent.kind && e.cardNo == intent.cardNo; });
    if (at != entries.end()) *at = intent;
    else entries.push_back(intent);
    if (Write()) return true;
    entries = before;
    return false;
}

void IntentJournal::Done(Intent::Kind kind, int cardNo) {
    const std::vector<Intent> before = content_.entries;
    auto& entries = content_.entries;
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&](const Intent& e) { return e.kind == kind && e.cardNo == cardNo; });
    if (at == entries.end()) return;
    // Copied now because erasing invalidates the iterator, and the log line below still needs the
    // step.
    const std::string step = StepName(at->step);
    entries.erase(at);
    if (Write() || Write()) return;
    // With the entry back in memory, the next successful write of another entry keeps it in the
    // file too.
    entries = before;
    LibraryLog(Failure() + ": the " + Kind(kind) + " of card " + std::to_string(cardNo) +
               " is done, but its entry stays there (step " + step +
               "); the next session start looks at the card again and finds it done");
}

} // namespace wardlen
