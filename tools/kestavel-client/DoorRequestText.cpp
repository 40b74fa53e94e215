/*
 * Builds the XML texts of door requests by plain string concatenation, with no XML library.
 * IssueCardXml turns each request field into an element and passes its value through EscapeXml,
 * while SimpleRequestXml gives a request that holds only its type.
 */
#include "DoorRequestText.h"

namespace kestavelclient {

// Works byte by byte in one pass, so an ampersand it has just written is not escaped again. UTF-8
// text passes unchanged, since the bytes of its multi-byte characters match none of the cases.
std::string EscapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string IssueCardXml(const IssueCardRequest& r) {
    // An empty value still gives its element, with nothing between the tags.
    auto e = [](const char* name, const std::string& v) {
        return "<" + std::string(name) + ">" + EscapeXml(v) + "</" + name + ">";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DoorRequest type=\"IssueCard\"><RequestID></RequestID>" +
           e("RegisterId", r.registerId) + e("BuildingCode", r.building) + e("FloorCode", r.floor) +
           e("RoomNo", r.room) + e("GuestName", r.guest) + e("CheckInDate", r.checkInDate) +
           e("CheckInTime", r.checkInTime) + e("CheckOutDate", r.checkOutDate) + e("CheckOutTime", r.checkOutTime) +
           e("IsCopy", r.copy ? "1" : "0") + "</DoorRequest>";
}

std::string SimpleRequestXml(const std::string& type) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DoorRequest type=\"" + type + "\"></DoorRequest>";
}

} // namespace kestavelclient
