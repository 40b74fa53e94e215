#include "shell/DoorOperationLock.h"

namespace kestavel {

FairMutex& DoorOperationLock() {
    static FairMutex lock;
    return lock;
}

} // namespace kestavel
