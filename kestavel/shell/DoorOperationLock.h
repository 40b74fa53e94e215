// The one process-wide lock around every use of the lock driver, the local
// records and every change of the lock settings. Not re-entrant.
#pragma once

#include <mutex>

namespace kestavel {

std::mutex& DoorOperationLock();

} // namespace kestavel
