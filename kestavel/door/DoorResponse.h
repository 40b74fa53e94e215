// The DoorResponse answer: fixed text built by concatenation.
#pragma once

#include <cstdint>
#include <string>

namespace kestavel {

struct TResponse {
    std::string RequestID;     // never filled
    std::string ResultCode;    // "200" or "500"
    std::string ResultMessage; // UTF-8
    std::int64_t CardNo = 0;
};

// The response text (UTF-8).
std::string ToXml(const TResponse& response);
// What goes on the wire: the UTF-8 text and one zero byte.
std::string EncodeForWire(const TResponse& response);

} // namespace kestavel
