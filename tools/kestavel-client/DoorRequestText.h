// Request texts as the hotel-management system writes them.
#pragma once

#include <string>

namespace kestavelclient {

struct IssueCardRequest {
    std::string registerId, building, floor, room, guest;
    std::string checkInDate, checkInTime, checkOutDate, checkOutTime;
    bool copy = false;
};

// UTF-8 in, UTF-8 out; values are escaped.
std::string IssueCardXml(const IssueCardRequest& r);
std::string SimpleRequestXml(const std::string& type);
std::string EscapeXml(const std::string& text);

} // namespace kestavelclient
