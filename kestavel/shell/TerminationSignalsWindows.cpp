#include "shell/TerminationSignals.h"

#include <windows.h>

namespace kestavel {

namespace {
HANDLE g_stopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    SetEvent(g_stopEvent);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // Close, log-off and shut-down end the process once this returns: wait
    // here, and the process ends when the service has gone down.
    Sleep(INFINITE);
    return TRUE;
}
} // namespace

void BlockTerminationSignals() {}

TerminationHandle WatchTerminationSignals() {
    if (!g_stopEvent) g_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_stopEvent) return kNoTerminationHandle;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    return g_stopEvent;
}

} // namespace kestavel
