/*
 * Carries FIAS records over a blocking TCP socket, each framed by an STX and an ETX byte. Receive
 * gathers incoming bytes in pending_ and cuts whole records out of it; ReceiveUntil repeats that
 * up to a wanted type. Time limits come from poll ahead of each read or accept. Failures to
 * connect or send throw, whereas a timeout or a lost link while receiving gives an empty result.
 */
#include "FiasPeer.h"

#include <poll.h>

#include <stdexcept>

namespace kestavelclient {

namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';

// Also true on a hang-up or socket error, which the following read then reports. A negative wait
// would make poll block without limit, so Receive checks the time left first.
bool WaitReadable(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

} // namespace

// The socket refers to the io_context, so that is built first. Holding it by pointer keeps its
// address when the peer is moved.
FiasPeer::FiasPeer() : io_(std::make_unique<asio::io_context>()), socket_(std::make_unique<asio::ip::tcp::socket>(*io_)) {}
FiasPeer::FiasPeer(FiasPeer&&) noexcept = default;
FiasPeer& FiasPeer::operator=(FiasPeer&&) noexcept = default;
FiasPeer::~FiasPeer() { Close(); }

FiasPeer FiasPeer::Connect(const std::string& host, std::uint16_t port) {
    FiasPeer peer;
    asio::ip::tcp::resolver resolver(*peer.io_);
    std::error_code ec;
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    // Tries the resolved addresses in turn until one connects; ec then holds the outcome of either
    // step for the check below.
    if (!ec) asio::connect(*peer.socket_, endpoints, ec);
    if (ec) throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port) + ": " + ec.message());
    return peer;
}

void FiasPeer::Close() {
    // A moved-from peer has no socket, and a second call finds it closed; both return here.
    if (!socket_ || !socket_->is_open()) return;
    std::error_code ignored;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
    closed_ = true;
}

void FiasPeer::Abort() {
    if (!socket_ || !socket_->is_open()) return;
    std::error_code ignored;
    // Linger with a zero timeout makes close reset the connection and drop unsent data, instead of
    // the orderly end that Close gives.
    socket_->set_option(asio::socket_base::linger(true, 0), ignored);
    socket_->close(ignored);
    closed_ = true;
}

std::string FiasPeer::Peer() const {
    std::error_code ec;
    const auto e = socket_->remote_endpoint(ec);
    return ec ? std::string("?") : e.address().to_string() + ":" + std::to_string(e.port());
}

void FiasPeer::Send(const std::string& recordText) { SendBytes(std::string(1, kStx) + recordText + kEtx); }

void FiasPeer::SendBytes(const std::string& bytes) {
    std::error_code ec;
    asio::write(*socket_, asio::buffer(bytes), ec);
    if (ec) throw std::runtime_error("the link is gone: " + ec.message());
}

// Bytes ahead of an STX are dropped together with the record that follows. If one read brings two
// records, the second stays in pending_ for the next call.
std::optional<std::string> FiasPeer::Receive(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        const auto stx = pending_.find(kStx);
        if (stx != std::string::npos) {
            const auto etx = pending_.find(kEtx, stx);
            if (etx != std::string::npos) {
                std::string text = pending_.substr(stx + 1, etx - stx - 1);
                pending_.erase(0, etx + 1);
                return text;
            }
        }
        // Tested after the search, so whole records that arrived before the link closed are still
        // handed out.
        if (closed_) return std::nullopt;
        // Measured against one deadline, so a record trickling in piece by piece does not extend
        // the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(socket_->native_handle(), left)) return std::nullopt;
        char chunk[4096];
        std::error_code ec;
        const std::size_t n = socket_->read_some(asio::buffer(chunk), ec);
        if (ec) {
            closed_ = true;
            continue;
        }
        pending_.append(chunk, n);
    }
}

std::vector<std::string> FiasPeer::ReceiveUntil(const std::string& type, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<std::string> records;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // One deadline covers the whole series. Clamping to zero still lets Receive return a
        // record that is already buffered.
        auto record = Receive(std::max(left, std::chrono::milliseconds(0)));
        if (!record) return {};
        records.push_back(*record);
        if (RecordType(*record) == type) return records;
    }
}

FiasPeerListener::FiasPeerListener(std::uint16_t port, const std::string& host)
    : io_(std::make_unique<asio::io_context>()), acceptor_(std::make_unique<asio::ip::tcp::acceptor>(*io_)) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), port);
    acceptor_->open(endpoint.protocol());
    // Must be set before bind to have effect; it allows a restart while old connections on the
    // port linger.
    acceptor_->set_option(asio::socket_base::reuse_address(true));
    acceptor_->bind(endpoint);
    acceptor_->listen();
}

FiasPeerListener::~FiasPeerListener() = default;

// Asks the socket itself, so it gives the real port even when 0 was passed and the system chose
// one.
std::uint16_t FiasPeerListener::Port() const { return acceptor_->local_endpoint().port(); }

std::optional<FiasPeer> FiasPeerListener::Accept(std::chrono::milliseconds wait) {
    if (!WaitReadable(acceptor_->native_handle(), wait)) return std::nullopt;
    // The new socket is tied to the peer's own io_context, so the peer can outlive the listener.
    FiasPeer peer;
    std::error_code ec;
    *peer.socket_ = acceptor_->accept(*peer.io_, ec);
    if (ec) return std::nullopt;
    return peer;
}

// Walks from bar to bar and returns the first field that starts with id, without the id. In
// "KR|K#2|RN101|", RN is found between the bars at 6 and 12, giving "101". The record type ahead
// of the first bar is not searched, and a last field without a closing bar is not found.
std::optional<std::string> FieldValue(const std::string& text, const std::string& id) {
    std::size_t at = text.find('|');
    while (at != std::string::npos && at + 1 < text.size()) {
        const std::size_t end = text.find('|', at + 1);
        if (end == std::string::npos) break;
        if (text.compare(at + 1, id.size(), id) == 0) return text.substr(at + 1 + id.size(), end - at - 1 - id.size());
        at = end;
    }
    return std::nullopt;
}

} // namespace kestavelclient
