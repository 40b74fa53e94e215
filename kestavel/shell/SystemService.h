// Running under the system's service manager. On Windows, `Kestavel.exe
// --service` is started by the Service Control Manager at boot, with nobody
// logged on: the program runs headless, and a stop or the system's shut-down
// reaches it as a termination request does. Elsewhere the init system (the
// systemd unit) runs the program as it is, and --service is refused.
#pragma once

#include <functional>
#include <string>

namespace kestavel {

// The name the service is installed under (the installer's, sc.exe's).
inline constexpr const char* kServiceName = "Kestavel";

// Runs `program` as the service: tells the service manager it starts, runs
// it, and tells the manager it stopped with its status. Answers the
// program's status, or 1 with `error` set when this process was not started
// by the service manager (or the platform has none).
int RunAsSystemService(const std::function<int()>& program, std::string& error);

// Tells the service manager the service runs (the listener is up); nothing
// outside a service.
void ReportServiceRunning();

} // namespace kestavel
