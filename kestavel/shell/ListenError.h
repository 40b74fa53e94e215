// A front door's port could not be listened on, and why.
#pragma once

#include <stdexcept>
#include <string>

namespace kestavel {

class ListenError : public std::runtime_error {
public:
    enum class Reason { PortInUse, NotPermitted, InvalidPort, Other };
    ListenError(const std::string& what, int port, Reason reason, std::string systemMessage = {})
        : std::runtime_error(what), port_(port), reason_(reason), systemMessage_(std::move(systemMessage)) {}
    int Port() const { return port_; }
    Reason Why() const { return reason_; }
    // The system's own words, for Other.
    const std::string& SystemMessage() const { return systemMessage_; }

private:
    int port_;
    Reason reason_;
    std::string systemMessage_;
};

// Why the port is not listened on, in the window's language (UTF-8).
std::string ListenErrorText(const ListenError& e);

} // namespace kestavel
