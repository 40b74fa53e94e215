// Whether someone holds the door operation lock, asked from another thread
// (the lock is not re-entrant, so the holder itself cannot ask).
#pragma once

#include "shell/DoorOperationLock.h"

#include <future>

namespace testsupport {

inline bool DoorOperationLockIsHeld() {
    return std::async(std::launch::async, [] {
        if (!kestavel::DoorOperationLock().try_lock()) return true;
        kestavel::DoorOperationLock().unlock();
        return false;
    }).get();
}

} // namespace testsupport
