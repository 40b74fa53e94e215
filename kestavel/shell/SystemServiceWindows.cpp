#include "shell/SystemService.h"

#include "shell/TerminationSignals.h"

#include <windows.h>

#include <thread>

namespace kestavel {

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_serviceMainCalled = nullptr; // the manager handed the service over
HANDLE g_programEnded = nullptr;      // the program went down: report it stopped
DWORD g_exitCode = 0;

void Report(DWORD state, DWORD waitHint = 0) {
    if (!g_status) return;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    if (state == SERVICE_STOPPED && g_exitCode != 0) {
        status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        status.dwServiceSpecificExitCode = g_exitCode;
    }
    static DWORD checkPoint = 0;
    status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : ++checkPoint;
    status.dwWaitHint = waitHint;
    SetServiceStatus(g_status, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // Going down answers the request under way first: up to the
        // listener's 5 s, and the lock driver's own end.
        Report(SERVICE_STOP_PENDING, 30000);
        RequestTermination();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    g_status = RegisterServiceCtrlHandlerExW(L"Kestavel", OnControl, nullptr);
    // Start-up settles what a stop left unfinished before it listens.
    Report(SERVICE_START_PENDING, 60000);
    SetEvent(g_serviceMainCalled);
    WaitForSingleObject(g_programEnded, INFINITE);
    Report(SERVICE_STOPPED);
}

} // namespace

int RunAsSystemService(const std::function<int()>& program, std::string& error) {
    g_serviceMainCalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_programEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The dispatcher takes a thread of its own for as long as the service
    // runs; the program keeps the main thread, as its window toolkit wants.
    DWORD dispatchError = 0;
    std::thread dispatcher([&dispatchError] {
        static wchar_t name[] = L"Kestavel";
        SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherW(table)) dispatchError = GetLastError();
        // Also when it failed: the main thread waits for one or the other.
        SetEvent(g_serviceMainCalled);
    });
    WaitForSingleObject(g_serviceMainCalled, INFINITE);
    if (!g_status) {
        dispatcher.join();
        error = dispatchError == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                    ? "--service: this program was not started by the service manager; install it as the service "
                      "\"Kestavel\" (the installer's SERVICE=1), or start Kestavel.exe without --service"
                    : "--service: the service manager refused the service (Windows error " +
                          std::to_string(dispatchError ? dispatchError : GetLastError()) + ")";
        return 1;
    }
    IgnoreSessionEnds();
    const int status = program();
    g_exitCode = static_cast<DWORD>(status);
    SetEvent(g_programEnded);
    dispatcher.join();
    return status;
}

void ReportServiceRunning() { Report(SERVICE_RUNNING); }

} // namespace kestavel
