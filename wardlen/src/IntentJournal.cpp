#include "IntentJournal.h"

#include "LibraryLog.h"
#include "WardlenSettings.h"
#include "common/DateTime.h"
#include "common/DurableFile.h"
#include "common/ModuleFolder.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>

namespace wardlen {

namespace {

std::string Kind(Intent::Kind kind) { return kind == Intent::Kind::Issue ? "issue" : "erase"; }

// A random tag that tells this process's sessions apart; the system's
// random source is asked once, not at every session start.
std::uint32_t SessionTag() {
    static std::mutex lock;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<std::uint32_t>(engine());
}

} // namespace

std::unique_ptr<IntentJournal> IntentJournal::Open(const std::string& folder, const std::string& database) {
    const std::string owner = std::to_string(common::CurrentProcessId()) + "-" + common::HexPadded(SessionTag(), 8);
    std::unique_ptr<IntentJournal> journal(new IntentJournal);
    journal->path_ = folder + kJournalPrefix + owner + "@" + DatabaseTag(database) + kJournalSuffix;
    journal->Renew();
    journal->content_.database = database;
    journal->content_.workstation = WorkstationName();
    journal->content_.process = common::CurrentProcessId();
    return journal;
}

void IntentJournal::Renew() {
    content_.owner = "process " + std::to_string(common::CurrentProcessId()) + ", session started " +
                     common::FormatIsoSeconds(common::NowLocal());
}

IntentJournal::~IntentJournal() {
    if (!lock_) return; // never written: nothing was made
    // A child forked with a copy of this object ends without touching its parent's journal.
    if (content_.process != common::CurrentProcessId()) return;
    // A journal with entries stays for the next session start. An empty one
    // goes, for good (its last Done may not have been flushed), and then its
    // lock file while it is still held, so nobody settles it; that one need
    // not be flushed: a lock file left by a crash proves nothing and goes.
    if (!content_.entries.empty()) return;
    if (made_ && !common::RemoveFileDurably(path_)) return;
    common::RemoveFile(path_ + kJournalLockSuffix);
}

// Each write appends the whole journal as it now stands, sealed: the last
// whole version in the file counts, and one a crash tore while it was being
// appended (so never flushed, and never acted on) is passed over. A write
// costs one flush of the file, not a new file, a rename and a folder flush.
bool IntentJournal::Write(bool flush) {
    // Its lock is taken by the first write: a session that only reads makes no file.
    if (!lock_ && !(lock_ = JournalLock::TryTake(path_ + kJournalLockSuffix))) {
        error_ = "its lock file " + path_ + kJournalLockSuffix + " cannot be made";
        return false;
    }
    const std::string text = SerializeJournal(content_);
    if (rewrite_ || size_ + static_cast<long long>(text.size()) > kRewriteAt) {
        if (!common::ReplaceFileDurably(path_, text, &error_)) return false;
        made_ = true;
        rewrite_ = false;
        size_ = static_cast<long long>(text.size());
        return true;
    }
    if (!common::AppendToFile(path_, text, flush, &error_)) {
        // What it left may be torn in the middle of the file: made afresh next time.
        rewrite_ = true;
        return false;
    }
    size_ += static_cast<long long>(text.size());
    return true;
}

std::string IntentJournal::Failure() const { return "the journal " + path_ + " cannot be written (" + error_ + ")"; }

bool IntentJournal::Record(const Intent& intent) {
    // What is in memory follows what is on the disk: put back when the write fails.
    const std::vector<Intent> before = content_.entries;
    auto& entries = content_.entries;
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&](const Intent& e) { return e.kind == intent.kind && e.cardNo == intent.cardNo; });
    if (at != entries.end()) *at = intent;
    else entries.push_back(intent);
    if (Write(true)) return true;
    entries = before;
    return false;
}

void IntentJournal::Done(Intent::Kind kind, int cardNo) {
    const std::vector<Intent> before = content_.entries;
    auto& entries = content_.entries;
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&](const Intent& e) { return e.kind == kind && e.cardNo == cardNo; });
    if (at == entries.end()) return;
    const std::string step = StepName(at->step);
    entries.erase(at);
    // Not flushed: the next write flushes it with its own (in this session
    // or, the journal kept, in the next), the journal's end removes the file
    // for good, and lost, it only has the next session start look at a card
    // that is done (and find it so).
    if (Write(false) || Write(false)) return;
    entries = before;
    LibraryLog(Failure() + ": the " + Kind(kind) + " of card " + std::to_string(cardNo) +
               " is done, but its entry stays there (step " + step +
               "); the next session start looks at the card again and finds it done");
}

} // namespace wardlen
