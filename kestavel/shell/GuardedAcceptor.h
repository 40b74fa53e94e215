// The accepting side every TCP front door shares: it listens on every local
// IPv4 address, hands each connection the allow-list admits to its door,
// logs refused addresses at most once a minute each, keeps a descriptor in
// reserve to refuse a connection when none is free, pauses instead of
// spinning when an accept fails, and stops. The door says what its lines
// say and what it does with a connection (its framing is its own).
#pragma once

#include "shell/ClientAllowList.h"
#include "shell/RefusalLog.h"

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestavel {

class TLogFile;

class GuardedAcceptor {
public:
    struct Door {
        // An admitted connection and its address:port; the door serves it.
        std::function<void(asio::ip::tcp::socket socket, const std::string& peer)> serve;
        // The log line for a connection from an address the allow-list refuses.
        std::function<std::string(const std::string& address)> notAllowed;
        // ... for one refused because no descriptor was free (`why`: the system's words).
        std::function<std::string(const std::string& peer, const std::string& why)> noDescriptor;
        // ... for an accept that failed otherwise; it is tried again in a moment.
        std::function<std::string(const std::string& why)> acceptFailed;
        // ... for an admitted client that reset the connection as soon as it was accepted.
        std::function<std::string(const std::string& peer, const std::string& why)> resetAtOnce;
        // How a line counts the events it stands for: " refused".
        std::string counted = " refused";
    };

    GuardedAcceptor(TLogFile& log, ClientAllowList allowed, Door door);
    ~GuardedAcceptor();
    GuardedAcceptor(const GuardedAcceptor&) = delete;
    GuardedAcceptor& operator=(const GuardedAcceptor&) = delete;

    // Binds `port` (0: any free one) with `backlog`; throws std::system_error.
    void Listen(std::uint16_t port, int backlog);
    // Accepts on a thread of its own until Stop.
    void Start();
    // Stops accepting and waits for the accepting thread; connections already
    // handed to the door are the door's.
    void Stop();
    bool Listening() const;
    std::uint16_t Port() const;
    // The door's other lines a client can repeat at will go through it too.
    RefusalLog& Refusals();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kestavel
