// What the listener asks of a socket beyond Asio, the platform seam: whether
// the client is still there, waiting for its bytes with a limit, and a spare
// descriptor for refusing a connection when none is free.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kestavel {

// What the client did while its request waited for its turn.
enum class ClientSide { Waiting, ClosedSending, Reset };

// Asks the socket, not the bytes still unread: a stray byte after the zero
// byte must not hide a reset behind it.
ClientSide ProbeClient(asio::ip::tcp::socket& socket);

// Makes the listening socket, before its bind, the port's only owner while it
// listens, yet bindable again right after a restart. (Linux's SO_REUSEADDR
// never lets two sockets listen on one port; Windows' lets a second socket
// take a port in use, so there SO_EXCLUSIVEADDRUSE does it instead.)
void ClaimPortAlone(asio::ip::tcp::acceptor& acceptor);

// Whether a bind refused with `error` means another program holds the port:
// EADDRINUSE; on Windows also WSAEACCES, which a bind gets when another
// socket holds the port exclusively (or the system reserves it).
bool PortTaken(const std::error_code& error);

// Waits until the socket has something to read; false after `idle` (0: no
// limit) without anything.
bool WaitReadable(asio::ip::tcp::socket& socket, std::chrono::milliseconds idle);
// Waits until the socket takes more bytes; false after `limit` without room.
bool WaitWritable(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit);

// Writes all of `bytes` within `limit`: a peer that takes nothing cannot hold
// the writer (and whatever lock it holds) for ever. Throws, saying why, when
// the bytes could not all be written in time or the connection failed.
void WriteWithin(asio::ip::tcp::socket& socket, std::string_view bytes, std::chrono::milliseconds limit);

// One descriptor held back while every other may be in use. When accepting
// fails for want of descriptors, it is given up to accept the waiting
// connection and close it at once, so that it is refused with a reason
// instead of waiting unseen in the backlog.
class DescriptorReserve {
public:
    DescriptorReserve();
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Whether `error` (from an accept) means no descriptor was free.
    static bool IsShortage(const std::error_code& error);
    // Accepts and closes one connection from `acceptor` with the reserve and
    // hands its address:port to `report` while the descriptor is still free
    // (a log line needs one); then takes the reserve again. False when there
    // was no reserve or nothing could be accepted.
    bool RefuseOne(asio::ip::tcp::acceptor& acceptor, const std::function<void(const std::string&)>& report);

private:
    int fd_ = -1;
};

} // namespace kestavel
