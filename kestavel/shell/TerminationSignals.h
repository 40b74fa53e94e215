// SIGINT and SIGTERM: the system stopping the service. They are blocked in
// every thread and taken by one watcher thread, which hands them to the GUI.
#pragma once

#include <functional>

namespace kestavel {

// Call first in main, before any thread exists, so every thread inherits the mask.
void BlockTerminationSignals();
// Starts the watcher; `onSignal` runs on the watcher thread, once.
void WatchTerminationSignals(std::function<void()> onSignal);

} // namespace kestavel
