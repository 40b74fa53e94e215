#include "shell/GuardedAcceptor.h"

#include "shell/LogFileUnit.h"
#include "shell/SocketPlatform.h"

#include <optional>
#include <thread>

namespace kestavel {

namespace {

std::string Endpoint(const asio::ip::tcp::endpoint& e) { return e.address().to_string() + ":" + std::to_string(e.port()); }

} // namespace

struct GuardedAcceptor::State : std::enable_shared_from_this<State> {
    State(TLogFile& l, ClientAllowList a, Door d) : log(l), allowed(std::move(a)), door(std::move(d)) {}

    TLogFile& log;
    ClientAllowList allowed;
    Door door;
    RefusalLog refusals;
    asio::io_context io;
    std::optional<asio::ip::tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> retry;
    // Set while listening: refuses a connection when no descriptor is free.
    std::optional<DescriptorReserve> reserve;
    std::thread thread;
    std::uint16_t port = 0;

    void Log(const std::optional<std::string>& line) {
        if (line) log.WriteLog(*line);
    }
    void AcceptNext();
    void AcceptAgainLater();
    bool RefuseOneWithReserve(const std::error_code& ec);
};

void GuardedAcceptor::State::AcceptNext() {
    // The address as accept() gave it: a client that resets at once has none to ask for afterwards.
    auto from = std::make_shared<asio::ip::tcp::endpoint>();
    acceptor->async_accept(*from, [self = shared_from_this(), from](std::error_code ec, asio::ip::tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !self->acceptor->is_open()) return;
        if (ec) {
            if (!self->RefuseOneWithReserve(ec)) {
                // Out of memory, or the reserve is gone too: said once a
                // minute, and tried again a moment later instead of at once.
                self->Log(self->refusals.Limited("accept", self->door.acceptFailed(ec.message()),
                                                 RefusalLog::Clock::now(), " failed so"));
                self->AcceptAgainLater();
                return;
            }
        } else {
            std::error_code peerError;
            auto peer = socket.remote_endpoint(peerError);
            if (peerError) peer = *from;
            const bool allowed = peer.address().is_v4() && self->allowed.Allows(peer.address().to_v4().to_uint());
            if (!allowed) {
                const std::string address = peer.address().to_string();
                self->Log(self->refusals.Limited(address, self->door.notAllowed(address), RefusalLog::Clock::now(),
                                                 self->door.counted));
                socket.close(peerError);
            } else if (peerError) {
                // Gone as soon as it was accepted: nobody to answer.
                const std::string line = self->door.resetAtOnce(Endpoint(peer), peerError.message());
                if (!line.empty()) self->log.WriteLog(line);
                socket.close(peerError);
            } else {
                self->door.serve(std::move(socket), Endpoint(peer));
            }
        }
        self->AcceptNext();
    });
}

bool GuardedAcceptor::State::RefuseOneWithReserve(const std::error_code& ec) {
    if (!DescriptorReserve::IsShortage(ec) || !reserve) return false;
    return reserve->RefuseOne(*acceptor, [&](const std::string& peer) {
        Log(refusals.Limited("no descriptor", door.noDescriptor(peer, ec.message()), RefusalLog::Clock::now(),
                             " refused so"));
    });
}

void GuardedAcceptor::State::AcceptAgainLater() {
    if (!retry) retry.emplace(io);
    retry->expires_after(std::chrono::milliseconds(50));
    retry->async_wait([self = shared_from_this()](std::error_code) {
        if (self->acceptor && self->acceptor->is_open()) self->AcceptNext();
    });
}

GuardedAcceptor::GuardedAcceptor(TLogFile& log, ClientAllowList allowed, Door door)
    : state_(std::make_shared<State>(log, std::move(allowed), std::move(door))) {}

GuardedAcceptor::~GuardedAcceptor() { Stop(); }

void GuardedAcceptor::Listen(std::uint16_t port, int backlog) {
    auto& s = *state_;
    asio::ip::tcp::acceptor acceptor(s.io);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    acceptor.open(endpoint.protocol());
    ClaimPortAlone(acceptor);
    acceptor.bind(endpoint);
    acceptor.listen(backlog);
    s.port = acceptor.local_endpoint().port();
    s.acceptor.emplace(std::move(acceptor));
}

void GuardedAcceptor::Start() {
    auto& s = *state_;
    if (!s.acceptor || s.thread.joinable()) return;
    if (!s.reserve) s.reserve.emplace();
    s.AcceptNext();
    s.thread = std::thread([state = state_] { state->io.run(); });
}

void GuardedAcceptor::Stop() {
    auto& s = *state_;
    if (!s.acceptor) return;
    // Closing the acceptor cancels the pending accept (and a pause's timer);
    // with no work left the thread's run() returns.
    asio::post(s.io, [&s] {
        std::error_code ignored;
        s.acceptor->close(ignored);
        if (s.retry) s.retry->cancel();
    });
    if (s.thread.joinable()) s.thread.join();
    s.acceptor.reset();
}

bool GuardedAcceptor::Listening() const { return state_->acceptor.has_value(); }

std::uint16_t GuardedAcceptor::Port() const { return state_->port; }

RefusalLog& GuardedAcceptor::Refusals() { return state_->refusals; }

} // namespace kestavel
