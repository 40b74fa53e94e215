#include "door/DoorResponse.h"

namespace kestavel {

TResponse ResponseOf(const DoorOutcome& outcome, const std::string& type) {
    TResponse response;
    response.ResultCode = outcome.ok ? "200" : "500";
    response.ResultMessage = outcome.words + (type == "EraseCard" ? " " : "");
    response.CardNo = outcome.cardNo;
    return response;
}

std::string ResponseText(const TResponse& response) {
    return response.ResultCode + (response.CardNo != 0 ? ", card " + std::to_string(response.CardNo) : std::string());
}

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
