#include "shell/RequestListener.h"

#include "common/CodePage.h"
#include "shell/GuardedAcceptor.h"
#include "shell/LogFileUnit.h"
#include "shell/SocketPlatform.h"

#include <asio.hpp>

#include <condition_variable>
#include <map>
#include <system_error>
#include <thread>

namespace kestavel {

std::optional<std::string> FrameRequest(const std::string& received, bool& tooLong) {
    const auto nul = received.find('\0');
    if (nul == std::string::npos) {
        tooLong = received.size() > kMaxRequestLength;
        return std::nullopt;
    }
    tooLong = nul > kMaxRequestLength;
    if (tooLong) return std::nullopt;
    return received.substr(0, nul);
}

struct RequestListener::State : std::enable_shared_from_this<State> {
    State(RequestHandlerFactory f, TLogFile& l, TDoorOperations& d, ClientAllowList a)
        : factory(std::move(f)), log(l), door(d), acceptor(l, std::move(a), AcceptorDoor()) {}

    RequestHandlerFactory factory;
    TLogFile& log;
    TDoorOperations& door;
    GuardedAcceptor acceptor;

    std::mutex mutex; // guards everything below
    std::condition_variable threadsDone;
    bool stopping = false;
    int threads = 0;
    // Open connections: whether each one's request is being carried out (a
    // stop disconnects the others, but lets these answer first), whether it
    // is still being received (such a connection may be closed to make room),
    // and in which order they came.
    struct Connection {
        bool inProgress = false;
        bool receiving = true;
        bool closedForRoom = false;
        std::uint64_t serial = 0;
    };
    std::map<asio::ip::tcp::socket*, Connection> open;
    std::uint64_t accepted = 0;
    int maxConnections = RequestListener::kDefaultMaxConnections;
    // True when there is room for one more connection, made if need be by
    // closing the one received longest; false (logged) when there is none.
    bool MakeRoom(const std::string& peer);

    std::chrono::seconds idleTimeout{60};

    // What this door says and does at the accepting side.
    GuardedAcceptor::Door AcceptorDoor();
    bool Stopping();
    // `peer`: the client's address and port, for the log.
    void Serve(asio::ip::tcp::socket socket, std::string peer);
    void Handle(asio::ip::tcp::socket& socket, const std::string& peer);
    // The request text before its zero byte; nullopt (logged) when none came.
    std::optional<std::string> ReadRequest(asio::ip::tcp::socket& socket, const std::string& peer);
};

GuardedAcceptor::Door RequestListener::State::AcceptorDoor() {
    GuardedAcceptor::Door d;
    // The acceptor's thread ends before this state does (Stop waits for it).
    d.serve = [this](asio::ip::tcp::socket socket, const std::string& peer) {
        if (MakeRoom(peer)) {
            Serve(std::move(socket), peer);
        } else {
            std::error_code ignored;
            socket.close(ignored);
        }
    };
    d.notAllowed = [](const std::string& address) { return common::Sys("拒绝未允许的客户端连接: ") + address; };
    d.noDescriptor = [](const std::string& peer, const std::string& why) {
        return "Connection from " + peer + " refused: no descriptor free (" + why + "); the client got no answer";
    };
    d.acceptFailed = [](const std::string& why) {
        return "Connections not accepted: " + why + " (tried again in a moment)";
    };
    d.resetAtOnce = [](const std::string& peer, const std::string& why) {
        return "Connection from " + peer + " reset by its client before its request could be read (" + why +
               "); no answer";
    };
    return d;
}

namespace {

class SocketConnection : public IConnection {
public:
    SocketConnection(asio::ip::tcp::socket& s, std::string peer, bool senderClosedEarly)
        : socket_(s), peer_(std::move(peer)), senderClosedEarly_(senderClosedEarly) {}
    // Within a limit: a client that takes nothing cannot hold the door
    // operation lock for ever.
    void Write(std::string_view bytes) override {
        WriteWithin(socket_, bytes, std::chrono::duration_cast<std::chrono::milliseconds>(RequestListener::kAnswerWriteLimit));
    }
    std::string PeerAddress() const override { return peer_; }
    bool SenderClosedEarly() const override { return senderClosedEarly_; }
    bool ClientLeft() const override { return ProbeClient(socket_) != ClientSide::Waiting; }

private:
    asio::ip::tcp::socket& socket_;
    std::string peer_;
    bool senderClosedEarly_;
};

} // namespace

bool RequestListener::State::MakeRoom(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex);
    if (threads < maxConnections) return true;
    Connection* oldest = nullptr;
    asio::ip::tcp::socket* oldestSocket = nullptr;
    for (auto& [socket, c] : open)
        if (c.receiving && !c.closedForRoom && (!oldest || c.serial < oldest->serial)) {
            oldest = &c;
            oldestSocket = socket;
        }
    if (!oldest) {
        if (auto line = acceptor.Refusals().Limited("full", "Connection from " + peer + " refused: " + std::to_string(threads) +
                                                     " connections are open (MaxConnections), each with its request",
                                         RefusalLog::Clock::now(), " refused so"))
            log.WriteLog(*line);
        return false;
    }
    // Its thread ends it and says so.
    oldest->closedForRoom = true;
    std::error_code ignored;
    oldestSocket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    return true;
}

void RequestListener::State::Serve(asio::ip::tcp::socket socket, std::string peer) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return;
        ++threads;
    }
    try {
        auto owned = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
        std::thread([self = shared_from_this(), owned, peer] {
            bool stopping;
            {
                // Registered so that a stop can disconnect it; a stop already under way ends it at once.
                std::lock_guard<std::mutex> lock(self->mutex);
                stopping = self->stopping;
                if (!stopping) self->open[owned.get()].serial = ++self->accepted;
            }
            try {
                if (!stopping) self->Handle(*owned, peer);
                else self->log.WriteLog("Connection from " + peer + " closed unread: the service is going down");
            } catch (...) {
                // A request that fails ends its connection; the next one is handled normally.
            }
            std::lock_guard<std::mutex> lock(self->mutex);
            self->open.erase(owned.get());
            std::error_code ignored;
            owned->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            owned->close(ignored);
            --self->threads;
            self->threadsDone.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        // No thread to be had: this connection alone is closed.
        log.WriteLog("Connection from " + peer + " refused: no thread could be started (" + e.what() +
                     "); the client got no answer");
        std::lock_guard<std::mutex> lock(mutex);
        --threads;
        threadsDone.notify_all();
    }
}

std::optional<std::string> RequestListener::State::ReadRequest(asio::ip::tcp::socket& socket, const std::string& peer) {
    std::string received;
    char chunk[4096];
    // The whole request has the idle time-out too: a client that sends a
    // byte now and then would otherwise hold its connection for ever.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + idleTimeout;
    auto lastByte = Clock::now();
    while (true) {
        std::chrono::milliseconds wait = idleTimeout;
        if (idleTimeout.count() > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = std::max(std::chrono::milliseconds(1), std::min(wait, left));
        }
        if (!WaitReadable(socket, wait)) {
            // The deadline, not a silence, ended the wait (a client silent
            // since its first bytes meets both at once: that is the silence).
            if (Clock::now() - lastByte < idleTimeout - std::chrono::milliseconds(50)) {
                log.WriteLog("Request from " + peer + " got no answer: not complete within " +
                             std::to_string(idleTimeout.count()) + " s (" + std::to_string(received.size()) +
                             " bytes received, sent slowly)");
                return std::nullopt;
            }
            log.WriteLog("Connection from " + peer + " closed: nothing received for " +
                         std::to_string(idleTimeout.count()) + " s, " + std::to_string(received.size()) +
                         " bytes without a terminating zero byte; no answer");
            return std::nullopt;
        }
        std::error_code ec;
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        if (ec) {
            bool closedForRoom;
            {
                std::lock_guard<std::mutex> lock(mutex);
                closedForRoom = open[&socket].closedForRoom;
            }
            if (closedForRoom) {
                if (auto line = acceptor.Refusals().Limited(
                        "room", "Connection from " + peer + " closed unanswered to make room for a new one: " +
                                    std::to_string(maxConnections) + " connections were open (MaxConnections), this " +
                                    "one the longest without a whole request (" + std::to_string(received.size()) +
                                    " bytes received)",
                        RefusalLog::Clock::now(), " closed so"))
                    log.WriteLog(*line);
            } else if (Stopping())
                log.WriteLog("Request from " + peer + " got no answer: the service went down while it was being received (" +
                             std::to_string(received.size()) + " bytes)");
            else
                log.WriteLog("Request from " + peer + " got no answer: the connection closed before its terminating "
                             "zero byte (" + std::to_string(received.size()) + " bytes received)");
            return std::nullopt;
        }
        received.append(chunk, n);
        lastByte = Clock::now();
        bool tooLong = false;
        auto text = FrameRequest(received, tooLong);
        if (tooLong) { // "Max line length exceeded."
            log.WriteLog("Request from " + peer + " got no answer: longer than " +
                         std::to_string(kMaxRequestLength) + " bytes before its terminating zero byte");
            return std::nullopt;
        }
        if (text) {
            // Received whole: no longer a connection to close for room.
            std::lock_guard<std::mutex> lock(mutex);
            open[&socket].receiving = false;
            return text;
        }
    }
}

bool RequestListener::State::Stopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
}

void RequestListener::State::Handle(asio::ip::tcp::socket& socket, const std::string& peer) {
    const auto text = ReadRequest(socket, peer);
    if (!text) return;
    log.WriteLog("Request from " + peer + ", " + std::to_string(text->size()) + " bytes");
    const auto utf8 = common::DecodeUtf8Strict(*text);
    std::u32string decoded = utf8.value_or(std::u32string());
    // A byte-order mark says only "UTF-8"; in a Chinese code page it would become "?" before the root.
    if (!decoded.empty() && decoded.front() == U'\uFEFF') decoded.erase(0, 1);

    auto handler = factory();
    auto what = [&] {
        const std::string request = handler->Describe(decoded);
        return request.empty() ? std::string() : " (" + request + ")";
    };
    TDoorOperations::Turn turn(door); // waits for the request before it
    {
        // Going down: a request that has not been handled yet is dropped.
        // One that is handled from here on gets its answer before the stop
        // closes its connection.
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) {
            log.WriteLog("Request from " + peer + what() + " got no answer: the service went down while it waited");
            return;
        }
        open[&socket].inProgress = true;
    }
    const ClientSide client = ProbeClient(socket);
    if (client == ClientSide::Reset) {
        // The client has gone: a card made now would be one it never learns of.
        log.WriteLog("Request from " + peer + what() +
                     " not carried out: the client reset the connection while it waited");
        return;
    }
    SocketConnection connection(socket, peer, client == ClientSide::ClosedSending);
    try {
        handler->HandleMessage(turn, connection, decoded);
    } catch (const std::exception& e) {
        const std::string reason = !utf8 ? std::string("its bytes are not UTF-8") : e.what();
        log.WriteLog("Request from " + peer + " got no answer: " + reason);
        throw;
    }
}

RequestListener::RequestListener(RequestHandlerFactory factory, TLogFile& log, TDoorOperations& door,
                                 ClientAllowList allowed)
    : state_(std::make_shared<State>(std::move(factory), log, door, std::move(allowed))) {}

RequestListener::~RequestListener() { Stop(); }

void RequestListener::Start(std::uint16_t port) {
    if (state_->acceptor.Listening())
        throw ListenError("the listener is already active", port, ListenError::Reason::Other, "already active");
    try {
        state_->acceptor.Listen(port, 15);
    } catch (const std::system_error& e) {
        const auto reason = PortTaken(e.code())                        ? ListenError::Reason::PortInUse
                            : e.code() == asio::error::access_denied ? ListenError::Reason::NotPermitted
                                                                     : ListenError::Reason::Other;
        throw ListenError("Could not bind socket. Address and port are already in use. (" + std::to_string(port) +
                              ": " + e.code().message() + ")",
                          port, reason, e.code().message());
    }
    state_->stopping = false;
    state_->acceptor.Start();
}

bool RequestListener::Stop(std::chrono::milliseconds wait) {
    auto& s = *state_;
    if (!s.acceptor.Listening()) return true;
    s.acceptor.Stop();

    std::unique_lock<std::mutex> lock(s.mutex);
    s.stopping = true;
    for (auto& [socket, connection] : s.open) {
        if (connection.inProgress) continue;
        std::error_code ignored;
        socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (s.threads > 0 && std::chrono::steady_clock::now() < deadline)
        s.threadsDone.wait_for(lock, std::chrono::milliseconds(250));
    return s.threads == 0;
}

void RequestListener::SetIdleTimeout(std::chrono::seconds idle) { state_->idleTimeout = idle; }

void RequestListener::SetMaxConnections(int connections) { state_->maxConnections = std::max(1, connections); }

bool RequestListener::Active() const { return state_->acceptor.Listening(); }

std::uint16_t RequestListener::Port() const { return state_->acceptor.Port(); }

} // namespace kestavel
