#include "fias/FiasLink.h"

#include "fias/FiasKeyDesk.h"
#include "fias/FiasLinkProtocol.h"
#include "shell/GuardedAcceptor.h"
#include "shell/LogFileUnit.h"
#include "shell/ListenError.h"
#include "shell/SocketPlatform.h"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

namespace kestavel::fias {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Link::State : std::enable_shared_from_this<State> {
    State(Settings s, TDoorOperations& door, ClientAllowList a, std::string v)
        : settings(std::move(s)), log(door.Services().log), desk(door, settings, stopping),
          acceptor(log, std::move(a), AcceptorDoor()), version(std::move(v)) {}

    std::atomic<bool> stopping{false};
    Settings settings;
    TLogFile& log;
    KeyDesk desk;
    GuardedAcceptor acceptor; // the server's
    std::string version;

    std::thread mainThread; // the connecting (client) thread
    std::mutex mutex; // guards links, open, closing
    std::condition_variable linksDone;
    int links = 0; // server links running
    // The server's links, for one that has not said a word to make room.
    struct OpenLink {
        std::uint64_t serial = 0;
        std::shared_ptr<asio::ip::tcp::socket> socket;
        std::shared_ptr<std::atomic<bool>> heard;
        bool closedForRoom = false;
    };
    std::map<const asio::ip::tcp::socket*, OpenLink> open;
    std::uint64_t accepted = 0;
    int closing = 0; // links closed to make room that have not ended yet
    // With the lock held, all MaxLinks links open: closes the oldest from
    // which the PMS has sent nothing; false when every one has spoken.
    bool MakeRoom();
    // What this door says and does at the accepting side.
    GuardedAcceptor::Door AcceptorDoor();
    void StartLinkThread(asio::ip::tcp::socket socket, std::string peer);
    // Runs one link until it ends; logs how it ended.
    // `opened`: the line that says the link is open.
    // `heard`, for a server link: set once the PMS has sent something.
    void RunLink(asio::ip::tcp::socket& socket, const std::string& peer, const std::string& opened,
                 const std::shared_ptr<std::atomic<bool>>& heard = nullptr);
    void RunClient();
    // Sleeps up to `wait`, waking early when stopping; false when stopping.
    bool Pause(std::chrono::seconds wait);
};

namespace {

std::string Endpoint(const asio::ip::tcp::endpoint& e) { return e.address().to_string() + ":" + std::to_string(e.port()); }

} // namespace

GuardedAcceptor::Door Link::State::AcceptorDoor() {
    GuardedAcceptor::Door d;
    // The acceptor's thread ends before this state does (Stop waits for it).
    d.serve = [this](asio::ip::tcp::socket socket, const std::string& peer) {
        if (!stopping) StartLinkThread(std::move(socket), peer);
    };
    d.notAllowed = [](const std::string& address) {
        return "FIAS link from " + address + " refused: not among the allowed clients (AllowedClients)";
    };
    d.noDescriptor = [](const std::string& peer, const std::string& why) {
        return "FIAS link from " + peer + " refused: no descriptor free (" + why + ")";
    };
    d.acceptFailed = [](const std::string& why) { return "FIAS link not accepted: " + why + " (tried again in a moment)"; };
    d.resetAtOnce = [](const std::string&, const std::string&) { return std::string(); };
    return d;
}

bool Link::State::MakeRoom() {
    // The links being closed already count: threads stay below twice MaxLinks.
    if (closing >= settings.maxLinks) return false;
    OpenLink* oldest = nullptr;
    for (auto& [key, link] : open)
        if (!link.closedForRoom && !*link.heard && (!oldest || link.serial < oldest->serial)) oldest = &link;
    if (!oldest) return false;
    oldest->closedForRoom = true;
    ++closing;
    std::error_code ignored;
    oldest->socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    return true;
}

void Link::State::StartLinkThread(asio::ip::tcp::socket socket, std::string peer) {
    auto owned = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
    auto heard = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (links - closing >= settings.maxLinks && !MakeRoom()) {
            // Refused at once, without a thread; counted, not logged one by one.
            if (auto line = acceptor.Refusals().Limited(
                    "full", "FIAS link from " + peer + " refused: " + std::to_string(links) +
                                " links are open ([Fias] MaxLinks), each PMS's own",
                    RefusalLog::Clock::now(), " refused so"))
                log.WriteLog(*line);
            std::error_code ignored;
            owned->close(ignored);
            return;
        }
        ++links;
        open[owned.get()] = OpenLink{++accepted, owned, heard, false};
    }
    const auto ended = [this, owned] {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = open.find(owned.get()); it != open.end()) {
            if (it->second.closedForRoom) --closing;
            open.erase(it);
        }
        --links;
        linksDone.notify_all();
    };
    try {
        std::thread([self = shared_from_this(), owned, peer, heard, ended] {
            self->RunLink(*owned, peer, "FIAS link with " + peer + " open (this interface is the server)", heard);
            ended();
        }).detach();
    } catch (const std::exception& e) {
        log.WriteLog("FIAS link with " + peer + " refused: no thread could be started (" + e.what() + ")");
        ended();
    }
}

void Link::State::RunLink(asio::ip::tcp::socket& socket, const std::string& peer, const std::string& opened,
                          const std::shared_ptr<std::atomic<bool>>& heard) {
    auto lastSent = Clock::now();
    auto lastReceived = Clock::now();
    LinkProtocol protocol(desk, log, settings, version, peer, [&](const std::string& bytes) {
        // A PMS that has closed its side (or reset) would never read it: not
        // sent, and said so, rather than written into a link nobody reads.
        const ClientSide side = ProbeClient(socket);
        if (side != ClientSide::Waiting)
            throw std::runtime_error(side == ClientSide::Reset ? "the PMS reset the link"
                                                               : "the PMS had closed its side of the link");
        // A PMS that reads nothing within the link's time-out is dropped.
        WriteWithin(socket, bytes, std::chrono::seconds(settings.linkTimeoutSeconds));
        lastSent = Clock::now();
    });
    const auto keepAlive = std::chrono::seconds(settings.keepAliveSeconds);
    const auto silence = std::chrono::seconds(settings.linkTimeoutSeconds);
    char chunk[4096];
    // Keeps the link alive and takes what it brings within `wait`; false
    // once the link is to end. `meanwhile`: a key record is under way.
    const auto pump = [&](milliseconds wait, bool meanwhile) {
        if (protocol.Ended()) return false;
        const auto now = Clock::now();
        if (now - lastReceived >= silence) {
            protocol.Drop("nothing received for " + std::to_string(settings.linkTimeoutSeconds) + " s (dropped)");
            return false;
        }
        if (now - lastSent >= keepAlive) protocol.KeepAlive();
        if (!WaitReadable(socket, wait)) return !protocol.Ended();
        std::error_code ec;
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        if (ec) {
            protocol.Drop(ec == asio::error::eof ? std::string("closed by the PMS") : "lost (" + ec.message() + ")");
            return false;
        }
        lastReceived = Clock::now();
        if (heard) *heard = true;
        const std::string_view bytes(chunk, n);
        return meanwhile ? protocol.ReceiveMeanwhile(bytes) : protocol.Receive(bytes);
    };
    // While the front desk lays on the next card, LS is still answered and sent.
    protocol.SetMeanwhile([&] { return pump(milliseconds(1), true); });
    protocol.Note(opened);
    std::string ended;
    try {
        protocol.Open();
        while (true) {
            if (stopping && !protocol.Ended()) {
                protocol.End();
                ended = "the service is going down (LE sent)";
                break;
            }
            const auto untilKeepAlive = std::chrono::duration_cast<milliseconds>(lastSent + keepAlive - Clock::now());
            const auto untilSilence = std::chrono::duration_cast<milliseconds>(lastReceived + silence - Clock::now());
            const auto wait = std::max(milliseconds(1), std::min({milliseconds(250), untilKeepAlive, untilSilence}));
            if (!pump(wait, false)) break;
        }
        if (ended.empty()) ended = protocol.EndReason();
    } catch (const std::exception& e) {
        ended = std::string("ended by an error (") + e.what() + ")";
    }
    if (protocol.HeardFromThePms()) {
        log.WriteLog("FIAS link with " + peer + " closed: " + ended);
    } else {
        // Nothing came: what was sent on it is not worth a line each time.
        bool closedForRoom = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (const auto it = open.find(&socket); it != open.end()) closedForRoom = it->second.closedForRoom;
        }
        if (closedForRoom) ended = "closed to make room for a new link: " + std::to_string(settings.maxLinks) +
                                   " links were open ([Fias] MaxLinks), this one the oldest without a record";
        const std::string address = peer.substr(0, peer.rfind(':'));
        if (auto line = acceptor.Refusals().Limited(
                (closedForRoom ? "room " : "silent ") + address,
                "FIAS link with " + peer + " closed before the PMS sent anything: " + ended, RefusalLog::Clock::now(),
                " closed so"))
            log.WriteLog(*line);
    }
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// Sleeps in steps of 100 ms, so a stop is noticed about that soon, whatever the length of the
// pause.
bool Link::State::Pause(std::chrono::seconds wait) {
    const auto until = Clock::now() + wait;
    while (!stopping && Clock::now() < until) std::this_thread::sleep_for(milliseconds(100));
    return !stopping;
}

void Link::State::RunClient() {
    const std::string target = settings.host + ":" + std::to_string(settings.port);
    std::chrono::seconds backOff(1);
    const std::chrono::seconds maxBackOff(settings.reconnectMaxSeconds);
    while (!stopping) {
        asio::io_context connecting;
        asio::ip::tcp::socket socket(connecting);
        std::error_code result = asio::error::timed_out;
        asio::ip::tcp::resolver resolver(connecting);
        std::error_code resolveError;
        const auto endpoints = resolver.resolve(settings.host, std::to_string(settings.port), resolveError);
        if (resolveError) {
            result = resolveError;
        } else {
            asio::async_connect(socket, endpoints, [&](std::error_code ec, const asio::ip::tcp::endpoint&) { result = ec; });
            // Waits in short steps so that a stop is not held up by a connect.
            for (int step = 0; step < 100 && !stopping && connecting.run_for(milliseconds(100)) == 0 &&
                               !connecting.stopped();
                 ++step) {
            }
            if (!connecting.stopped()) {
                std::error_code ignored;
                socket.close(ignored);
                connecting.run();
                result = asio::error::timed_out;
            }
        }
        if (stopping) break;
        if (result) {
            log.WriteLog("FIAS link to " + target + " could not be made (" + result.message() + "); next try in " +
                         std::to_string(backOff.count()) + " s");
            if (!Pause(backOff)) break;
            backOff = std::min(backOff * 2, maxBackOff);
            continue;
        }
        std::error_code ignored;
        const std::string peer = Endpoint(socket.remote_endpoint(ignored));
        RunLink(socket, peer, "FIAS link with " + peer + " open (this interface is the client)");
        backOff = std::chrono::seconds(1);
        if (stopping) break;
        log.WriteLog("FIAS link to " + target + ": connecting again in " + std::to_string(backOff.count()) + " s");
        if (!Pause(backOff)) break;
        backOff = std::min(backOff * 2, maxBackOff);
    }
}

Link::Link(Settings settings, TDoorOperations& door, ClientAllowList allowed, std::string version)
    : state_(std::make_shared<State>(std::move(settings), door, std::move(allowed), std::move(version))) {}

// A std::thread still joinable when destroyed terminates the process, so the destructor stops too;
// after an explicit Stop this does nothing.
Link::~Link() { Stop(); }

void Link::Start() {
    auto& s = *state_;
    if (s.settings.mode == Settings::Mode::Server) {
        try {
            s.acceptor.Listen(static_cast<std::uint16_t>(s.settings.port), 5);
        } catch (const std::system_error& e) {
            throw ListenError("the FIAS port " + std::to_string(s.settings.port) + " cannot be listened on (" +
                                  e.code().message() + ")",
                              s.settings.port,
                              PortTaken(e.code()) ? ListenError::Reason::PortInUse : ListenError::Reason::Other,
                              e.code().message());
        }
        s.acceptor.Start();
        s.log.WriteLog("FIAS link: listening on port " + std::to_string(s.acceptor.Port()) + " for the PMS");
    } else if (s.settings.mode == Settings::Mode::Client) {
        s.log.WriteLog("FIAS link: connecting to the PMS at " + s.settings.host + ":" + std::to_string(s.settings.port));
        s.mainThread = std::thread([state = state_] { state->RunClient(); });
    }
}

void Link::Stop() {
    auto& s = *state_;
    if (s.stopping.exchange(true)) return;
    s.acceptor.Stop();
    if (s.mainThread.joinable()) s.mainThread.join();
    // A link in the middle of a key ends once it is answered; one waiting
    // for the next blank card gives up at once.
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.linksDone.wait_for(lock, std::chrono::seconds(s.settings.nextCardSeconds + 10), [&s] { return s.links == 0; }))
        s.log.WriteLog("FIAS link: " + std::to_string(s.links) + " link(s) had not ended when the service went down");
}

std::uint16_t Link::Port() const { return state_->acceptor.Port(); }

} // namespace kestavel::fias
