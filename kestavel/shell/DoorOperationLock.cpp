/*
 * Gives every caller the same mutex, built on the first call.
 */
#include "shell/DoorOperationLock.h"

namespace kestavel {

std::mutex& DoorOperationLock() {
    static std::mutex lock;
    return lock;
}

} // namespace kestavel
