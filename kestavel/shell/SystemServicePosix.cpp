/*
 * Refuses service mode: the program passed in is not run, and the caller gets status 1.
 */
#include "shell/SystemService.h"

namespace kestavel {

int RunAsSystemService(const std::function<int()>&, std::string& error) {
    error = "--service is for Windows's service manager; here the init system runs kestavel as it is (see the "
            "systemd unit kestavel.service)";
    return 1;
}

void ReportServiceRunning() {}

} // namespace kestavel
