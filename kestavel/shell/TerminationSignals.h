// The system stopping the service: SIGINT and SIGTERM on POSIX systems; on
// Windows the console's Ctrl+C, Ctrl+Break and close, and the end of the
// session. A watcher takes them and hands them to the GUI thread through
// something that thread can wait on.
#pragma once

namespace kestavel {

#ifdef _WIN32
using TerminationHandle = void*; // an event, set at every request to stop
constexpr TerminationHandle kNoTerminationHandle = nullptr;
#else
using TerminationHandle = int; // a pipe's read end, one byte per signal
constexpr TerminationHandle kNoTerminationHandle = -1;
#endif

// Call first in main, before any thread exists, so every thread inherits the
// signal mask (nothing to do on Windows).
void BlockTerminationSignals();
// Starts the watcher; kNoTerminationHandle when it cannot be had.
TerminationHandle WatchTerminationSignals();
// Asks the program to stop as a termination signal does (the service
// manager's stop); safe from any thread.
void RequestTermination();
// A service outlives the sessions of the users who log on and off: the end
// of one is no request to stop.
void IgnoreSessionEnds();

} // namespace kestavel
