// The SQL Server Browser service's instance query (UDP 1434): a client that
// names a server HOST\INSTANCE without a port asks it for the instance's
// TCP port.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tdssim {

// The answer to one query datagram for the one instance `instance` on
// `tcpPort`: nullopt when the query is not for it, or not a query.
std::optional<std::string> BrowserAnswer(std::string_view query, const std::string& instance, int tcpPort);

// Answers queries on 127.0.0.1 UDP 1434 until the process ends; false
// (and why, in `error`) when that port cannot be had.
bool StartBrowser(const std::string& instance, int tcpPort, std::string& error);

} // namespace tdssim
