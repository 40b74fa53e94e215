/*
 * Turns the platform's lock handle into an owned object: TryTake returns one only once the lock is
 * held, and destruction unlocks.
 */
#include "JournalLock.h"

namespace wardlen {

std::unique_ptr<JournalLock> JournalLock::TryTake(const std::string& path, bool* busy) {
    bool held = false;
    const auto handle = journal_lock::LockExclusively(path, held);
    if (busy) *busy = held;
    if (!handle) return nullptr;
    return std::unique_ptr<JournalLock>(new JournalLock(*handle));
}

JournalLock::~JournalLock() { journal_lock::Unlock(handle_); }

} // namespace wardlen
