/*
 * Works on the socket's native descriptor with poll, getsockopt and accept. Both waits return true
 * when poll itself fails, so the read or write that follows meets the error and reports it.
 * DescriptorReserve keeps /dev/null open from its construction and trades that descriptor for one
 * waiting connection in each RefuseOne.
 */
#include "shell/SocketPlatform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestavel {

namespace {

// Gives "address:port" with the port turned from network to host order; a family other than IPv4
// and IPv6 gives "?:0".
std::string Endpoint(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    return std::string(text) + ":" + std::to_string(port);
}

int OpenSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

} // namespace

// Never blocks, as poll gets a zero timeout. A reset can raise POLLRDHUP together with POLLERR or
// POLLHUP, so those two are tested first; otherwise it would pass for a client that only closed
// its sending side.
ClientSide ProbeClient(asio::ip::tcp::socket& socket) {
    const int fd = socket.native_handle();
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) return ClientSide::Reset;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0) {
        if (p.revents & (POLLERR | POLLHUP)) return ClientSide::Reset;
        if (p.revents & POLLRDHUP) return ClientSide::ClosedSending;
    }
    return ClientSide::Waiting;
}

void ClaimPortAlone(asio::ip::tcp::acceptor& acceptor) { acceptor.set_option(asio::socket_base::reuse_address(true)); }

bool PortTaken(const std::error_code& error) { return error == asio::error::address_in_use; }

bool WaitReadable(asio::ip::tcp::socket& socket, std::chrono::milliseconds idle) {
    pollfd p{socket.native_handle(), POLLIN | POLLRDHUP, 0};
    // An idle of 0 becomes -1, poll's wait without limit; longer waits stop at one day, which fits
    // poll's int.
    const int timeout = idle.count() > 0 ? static_cast<int>(std::min<long long>(idle.count(), 86400000)) : -1;
    while (true) {
        const int n = ::poll(&p, 1, timeout);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true; // the read that follows reports it
    }
}

bool WaitWritable(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit) {
    pollfd p{socket.native_handle(), POLLOUT, 0};
    // Here 0 or less means one look without waiting, unlike in WaitReadable.
    const int timeout = static_cast<int>(std::clamp<long long>(limit.count(), 0, 86400000));
    while (true) {
        const int n = ::poll(&p, 1, timeout);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true; // the write that follows reports it
    }
}

DescriptorReserve::DescriptorReserve() : fd_(OpenSpare()) {}

DescriptorReserve::~DescriptorReserve() {
    if (fd_ >= 0) ::close(fd_);
}

bool DescriptorReserve::IsShortage(const std::error_code& error) {
    // Asio's code stands for the process's own limit (EMFILE), ENFILE for the limit of the whole
    // system.
    return error == asio::error::no_descriptors || error.value() == ENFILE;
}

bool DescriptorReserve::RefuseOne(asio::ip::tcp::acceptor& acceptor,
                                  const std::function<void(const std::string&)>& report) {
    if (fd_ < 0) return false;
    ::close(fd_);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address), &length);
    if (fd >= 0) {
        ::close(fd); // first: the report needs a descriptor of its own
        report(Endpoint(address));
    }
    // Taken again even when nothing was accepted. If this open fails, fd_ is -1 and later calls
    // return false at once.
    fd_ = OpenSpare();
    return fd >= 0;
}

} // namespace kestavel
