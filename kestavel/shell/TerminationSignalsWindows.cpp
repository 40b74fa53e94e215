#include "shell/TerminationSignals.h"

#include <windows.h>

#include <atomic>

namespace kestavel {

namespace {
HANDLE g_stopEvent = nullptr;
std::atomic<bool> g_ignoreSessionEnds{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // A service gets the log-off of every user who leaves; it keeps serving.
    if (event == CTRL_LOGOFF_EVENT && g_ignoreSessionEnds) return TRUE;
    SetEvent(g_stopEvent);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // Close, log-off and shut-down end the process once this returns: wait
    // here, and the process ends when the service has gone down.
    Sleep(INFINITE);
    return TRUE;
}

HANDLE StopEvent() {
    if (!g_stopEvent) g_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return g_stopEvent;
}
} // namespace

void BlockTerminationSignals() { StopEvent(); }

TerminationHandle WatchTerminationSignals() {
    if (!StopEvent()) return kNoTerminationHandle;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    return g_stopEvent;
}

void RequestTermination() {
    if (HANDLE event = StopEvent()) SetEvent(event);
}

void IgnoreSessionEnds() { g_ignoreSessionEnds = true; }

} // namespace kestavel
