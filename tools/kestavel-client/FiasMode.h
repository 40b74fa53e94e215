// kestavel-client fias: plays a PMS on a FIAS link.
#pragma once

#include <string>
#include <vector>

namespace kestavelclient {

struct FiasOptions {
    std::string host = "127.0.0.1";
    int port = 0;        // Kestavel's FIAS server; 0: [Fias] Port of Option.ini
    int listenPort = -1; // >= 0: be the server Kestavel connects to
    std::string encoding; // the link's; the system code page when empty
    int waitSeconds = 60;
    std::vector<std::string> records; // UTF-8
};

// Exit status: 0 when every KA says ASOK, 1 when one does not, 3 when the
// link or an answer fails.
int RunFias(const FiasOptions& options);

} // namespace kestavelclient
