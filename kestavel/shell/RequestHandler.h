// What the listener hands a decoded request to.
#pragma once

#include "door/DoorOperations.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestavel {

// The client's connection, for the answer. Write errors are the writer's to ignore.
class IConnection {
public:
    virtual ~IConnection() = default;
    // Throws std::runtime_error when the bytes cannot be written.
    virtual void Write(std::string_view bytes) = 0;
    // The client's address and port, for the log; empty when unknown.
    virtual std::string PeerAddress() const { return {}; }
    // The client had shut its sending side (or closed) before its request was
    // carried out: it may have given up, so the card may be issued twice.
    virtual bool SenderClosedEarly() const { return false; }
    // Asked once the request is carried out: the client has closed its side
    // (or reset) meanwhile, so the answer may never reach it.
    virtual bool ClientLeft() const { return false; }
};

// Why a request gets no answer; the listener logs it with the client's address.
class RequestNotAnswered : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IRequestHandler {
public:
    virtual ~IRequestHandler() = default;
    // Called in the request's turn at the door; `text` is the decoded request
    // (empty when its bytes were not UTF-8).
    virtual void HandleMessage(TDoorOperations::Turn& turn, IConnection& connection, const std::u32string& text) = 0;
    // What the request asks, for a log line about a request that was never
    // handled ("IssueCard, room 0101"); empty when it cannot be read.
    virtual std::string Describe(const std::u32string& text) const { (void)text; return {}; }
};

using RequestHandlerFactory = std::function<std::unique_ptr<IRequestHandler>()>;

} // namespace kestavel
