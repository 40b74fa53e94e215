#include "IntentJournal.h"

#include "LibraryLog.h"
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
    const std::string owner = std::to_string(common::CurrentProcessId()) + "-" + common::HexPadded(random(), 8);
    std::unique_ptr<IntentJournal> journal(new IntentJournal);
    journal->path_ = folder + kPrefix + owner + kSuffix;
    journal->lock_ = JournalLock::TryTake(journal->path_ + kLockSuffix);
    if (!journal->lock_) {
        error = "its lock file " + journal->path_ + kLockSuffix + " cannot be made";
        return nullptr;
    }
    journal->content_.owner =
        "process " + std::to_string(common::CurrentProcessId()) + ", session started " + common::FormatIsoSeconds(common::NowLocal());
    journal->content_.database = database;
    return journal;
}

IntentJournal::~IntentJournal() {
    // A journal with entries stays for the next session start; an empty
    // one's lock file goes while it is still held, so nobody settles it.
    if (content_.entries.empty()) common::RemoveFileDurably(path_ + kLockSuffix);
}

bool IntentJournal::Write() {
    if (content_.entries.empty()) return common::RemoveFileDurably(path_, &error_);
    return common::ReplaceFileDurably(path_, SerializeJournal(content_), &error_);
}

bool IntentJournal::Record(const Intent& intent) {
    auto& entries = content_.entries;
    const auto same = [&](const Intent& e) { return e.kind == intent.kind && e.cardNo == intent.cardNo; };
    const auto at = std::find_if(entries.begin(), entries.end(), same);
    const bool existed = at != entries.end();
    const Intent before = existed ? *at : Intent{};
    if (existed) *at = intent;
    else entries.push_back(intent);
    if (Write()) return true;
    // What is in memory follows what is on the disk.
    if (existed) *std::find_if(entries.begin(), entries.end(), same) = before;
    else entries.pop_back();
    return false;
}

void IntentJournal::Done(Intent::Kind kind, int cardNo) {
    auto& entries = content_.entries;
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&](const Intent& e) { return e.kind == kind && e.cardNo == cardNo; });
    if (at == entries.end()) return;
    const Intent removed = *at;
    entries.erase(at);
    if (Write() || Write()) return;
    LibraryLog("The journal " + path_ + " cannot be written (" + error_ + "): the " + Kind(kind) + " of card " +
               std::to_string(cardNo) + " is done, but its entry stays there (step " + removed.step +
               "); the next session start looks at the card again and finds it done");
    entries.push_back(removed);
}

} // namespace wardlen
