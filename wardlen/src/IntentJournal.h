// The journal of one session: what the library is about to do to a card,
// on the disk before it does it. An issue or an erase touches the lock
// database and the card on the encoder, which no transaction can join; an
// entry still there after its owner is gone names work a stop cut short,
// which Recovery.cpp settles.
//
// Each session writes a journal of its own, Wardlen-<owner>@<tag>.journal beside
// Wardlen.ini, and holds the lock of its .lock file from its first write on: several
// programs (Kestavel, a PMS that loads the library, a second desk sharing the
// folder) never touch each other's entries, and no session settles the
// entries of one that is still running.
#pragma once

#include "JournalFormat.h"
#include "JournalLock.h"

#include <memory>
#include <string>

namespace wardlen {

class IntentJournal {
public:
    // A journal for a new session in `folder` (with its trailing separator),
    // for entries of the lock database `database`. Its lock file is made by
    // its first write, and so is the file: a session that only reads a card
    // makes neither.
    static std::unique_ptr<IntentJournal> Open(const std::string& folder, const std::string& database);
    ~IntentJournal();

    // Writes or replaces the card's entry. True once it is on the disk;
    // false when it could not be made durable (Failure() says why): the
    // step it announces must then not be taken.
    bool Record(const Intent& intent);
    // The work is done: the entry goes (the file too, once it is empty). A
    // write that fails is tried once more, then logged: the entry stays, and
    // the next session start settles it again on the evidence.
    void Done(Intent::Kind kind, int cardNo);

    // Taken up by a new session of the same process (a journal kept from
    // the last one): its owner says so from its next write on.
    void Renew();

    const std::string& Path() const { return path_; }
    bool Empty() const { return content_.entries.empty(); }
    // Whether its file exists: a journal never written has none.
    bool Made() const { return made_; }
    // Why the last write failed, for a log line: "the journal … cannot be written (…)".
    std::string Failure() const;

private:
    IntentJournal() = default;
    // The entries as they stand now, after the file's earlier versions;
    // on the disk before it returns when `flush` says so.
    bool Write(bool flush);

    // Past this size the file is written afresh with the entries alone.
    static constexpr long long kRewriteAt = 1024 * 1024;

    std::string path_;
    JournalContent content_;
    std::unique_ptr<JournalLock> lock_;
    std::string error_;
    bool made_ = false;     // the file exists (this session made it)
    bool rewrite_ = true;   // the next write makes the file afresh: none yet, or an append failed
    long long size_ = 0;
};

} // namespace wardlen
