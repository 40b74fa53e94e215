// The DoorResponse answer: fixed text built by concatenation.
#pragma once

#include "door/DoorRequest.h"

#include <cstdint>
#include <string>

namespace kestavel {

struct TResponse {
    std::string RequestID;     // never filled
    std::string ResultCode;    // "200" or "500"
    std::string ResultMessage; // UTF-8
    std::int64_t CardNo = 0;
};

// The XML answer to an outcome of `type` (IssueCard, ReadCard, EraseCard):
// "200" or "500", the outcome's words (an erase's with the blank the
// protocol's answers have always had after them), the card number.
TResponse ResponseOf(const DoorOutcome& outcome, const std::string& type);
// What an answer says, for the log: "200, card 5".
std::string ResponseText(const TResponse& response);

// The response text (UTF-8).
std::string ToXml(const TResponse& response);
// What goes on the wire: the UTF-8 text and one zero byte.
std::string EncodeForWire(const TResponse& response);

} // namespace kestavel
