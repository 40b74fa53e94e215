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
    RequestListener(RequestHandlerFactory factory, TLogFile& log, std::mutex& doorLock, ClientAllowList allowed);
    ~RequestListener();
    RequestListener(const RequestListener&) = delete;
    RequestListener& operator=(const RequestListener&) = delete;

    // Listens on every local IPv4 address. Throws std::runtime_error when the port cannot be had.
    void Start(std::uint16_t port);
    // Stops listening, disconnects every connection and waits for their
    // threads, checking every 250 ms. False when they have not ended in time.
    bool Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
    bool Active() const;
    std::uint16_t Port() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kestavel
