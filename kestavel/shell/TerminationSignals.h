// SIGINT and SIGTERM: the system stopping the service. They are blocked in
// every thread and taken by one watcher thread, which hands them to the GUI.
#pragma once

namespace kestavel {

// Call first in main, before any thread exists, so every thread inherits the mask.
void BlockTerminationSignals();
// Starts the watcher thread, which writes one byte to the returned
// descriptor for every signal; the GUI thread watches its read end.
int WatchTerminationSignals();

} // namespace kestavel
