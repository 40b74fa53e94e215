// The one process-wide lock around every use of the lock driver, the local
// records and every change of the lock settings. Not re-entrant.
#pragma once

#include "door/FairMutex.h"

namespace kestavel {

// Fair: requests are served in the order they asked.
FairMutex& DoorOperationLock();

} // namespace kestavel
