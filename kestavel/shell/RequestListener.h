// The XML door's TCP side: one thread per connection, one NUL-terminated
// request per connection, each handled in its turn at the door.
#pragma once

#include "shell/ClientAllowList.h"
#include "shell/ListenError.h"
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

class RequestListener {
public:
    RequestListener(RequestHandlerFactory factory, TLogFile& log, TDoorOperations& door, ClientAllowList allowed);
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
