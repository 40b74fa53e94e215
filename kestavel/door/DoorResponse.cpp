/*
 * Builds the XML answer by joining strings, with CardNo written even when it is 0, and appends one
 * zero byte for the wire form.
 */
#include "door/DoorResponse.h"

namespace kestavel {

std::string ToXml(const TResponse& r) {
    return "<DoorResponse><RequestID>" + r.RequestID + "</RequestID><ResultCode>" + r.ResultCode +
           "</ResultCode><ResultMessage>" + r.ResultMessage + "</ResultMessage><CardNo>" + std::to_string(r.CardNo) +
           "</CardNo></DoorResponse>";
}

std::string EncodeForWire(const TResponse& response) {
    std::string bytes = ToXml(response);
    bytes.push_back('\0');
    return bytes;
}

} // namespace kestavel
