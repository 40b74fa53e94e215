// The mark of a journal's living owner: an exclusive lock on a file beside
// the journal, held for as long as the session that writes the journal lasts
// and let go by the system when the process ends, however it ends. Only a
// journal whose lock can be taken belongs to nobody and may be settled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace wardlen {

class JournalLock {
public:
    // The lock on `path` (created when missing), or null when another
    // process holds it or the file cannot be opened (`busy` tells which).
    static std::unique_ptr<JournalLock> TryTake(const std::string& path, bool* busy = nullptr);
    ~JournalLock();
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

private:
    explicit JournalLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// The platform seam: JournalLockPosix.cpp (flock), JournalLockWindows.cpp (LockFileEx).
namespace journal_lock {
// The open file holding the lock; nullopt, with `busy` set when another holds it.
std::optional<std::intptr_t> LockExclusively(const std::string& path, bool& busy);
// Closing the file lets the lock go.
void Unlock(std::intptr_t handle);
} // namespace journal_lock

} // namespace wardlen
