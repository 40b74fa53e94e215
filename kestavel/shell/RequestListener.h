// The TCP side: one thread per connection, one NUL-terminated request per
// connection, at most one request handled at a time (the door operation lock).
#pragma once

#include "shell/ClientAllowList.h"
#include "shell/RequestHandler.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestavel {

class TLogFile;

// The request text before the first NUL of `received`, or nullopt when the
// NUL has not come yet; sets `tooLong` once more than kMaxRequestLength bytes
// precede the NUL (or have come without one).
constexpr std::size_t kMaxRequestLength = 16384;
std::optional<std::string> FrameRequest(const std::string& received, bool& tooLong);

// The port could not be listened on, and why.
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

class RequestListener {
public:
    RequestListener(RequestHandlerFactory factory, TLogFile& log, std::mutex& doorLock, ClientAllowList allowed);
    ~RequestListener();
    RequestListener(const RequestListener&) = delete;
    RequestListener& operator=(const RequestListener&) = delete;

    // Listens on every local IPv4 address. Throws ListenError when the port cannot be had.
    void Start(std::uint16_t port);
    // Stops listening, disconnects every connection and waits for their
    // threads, checking every 250 ms. False when they have not ended in time.
    bool Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
    // A connection that sends nothing for this long is closed (0: never). 60 s unless set.
    void SetIdleTimeout(std::chrono::seconds idle);
    // At most this many connections are served at once (a thread each): a
    // new one beyond it closes the connection that has waited longest
    // without a whole request, or is refused when every one has sent its
    // request. kDefaultMaxConnections unless set.
    static constexpr int kDefaultMaxConnections = 200;
    void SetMaxConnections(int connections);
    // How long an answer may take to be taken by its client.
    static constexpr std::chrono::seconds kAnswerWriteLimit{10};
    bool Active() const;
    std::uint16_t Port() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kestavel
