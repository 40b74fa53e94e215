#include "shell/SocketPlatform.h"

#include <winsock2.h>

#include <algorithm>

namespace kestavel {

ClientSide ProbeClient(asio::ip::tcp::socket& socket) {
    const SOCKET s = socket.native_handle();
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error != 0)
        return ClientSide::Reset;
    WSAPOLLFD p{s, POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, 0) <= 0) return ClientSide::Waiting;
    if (p.revents & POLLERR) return ClientSide::Reset;
    // Winsock drops what was unread when a reset comes, so a look at the
    // next byte tells a reset from a close of the sending side; after a
    // stray byte the client is taken to be still there.
    char byte;
    const int n = ::recv(s, &byte, 1, MSG_PEEK);
    if (n == 0) return ClientSide::ClosedSending;
    if (n < 0) return ::WSAGetLastError() == WSAEWOULDBLOCK ? ClientSide::Waiting : ClientSide::Reset;
    return ClientSide::Waiting;
}

void ClaimPortAlone(asio::ip::tcp::acceptor& acceptor) {
    const BOOL on = TRUE;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0)
        throw std::system_error(::WSAGetLastError(), asio::error::get_system_category(), "SO_EXCLUSIVEADDRUSE");
}

bool PortTaken(const std::error_code& error) {
    return error == asio::error::address_in_use || error == asio::error::access_denied;
}

bool WaitReadable(asio::ip::tcp::socket& socket, std::chrono::milliseconds idle) {
    WSAPOLLFD p{socket.native_handle(), POLLRDNORM, 0};
    const int timeout = idle.count() > 0 ? static_cast<int>(std::min<long long>(idle.count(), 86400000)) : -1;
    // A failure is reported by the read that follows.
    return ::WSAPoll(&p, 1, timeout) != 0;
}

bool WaitWritable(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit) {
    WSAPOLLFD p{socket.native_handle(), POLLWRNORM, 0};
    const int timeout = static_cast<int>(std::clamp<long long>(limit.count(), 0, 86400000));
    return ::WSAPoll(&p, 1, timeout) != 0;
}

// Sockets are handles on Windows, without a per-process limit: nothing to reserve.
DescriptorReserve::DescriptorReserve() = default;
DescriptorReserve::~DescriptorReserve() = default;
bool DescriptorReserve::IsShortage(const std::error_code& error) { return error == asio::error::no_descriptors; }
bool DescriptorReserve::RefuseOne(asio::ip::tcp::acceptor&, const std::function<void(const std::string&)>&) {
    return false;
}

} // namespace kestavel
