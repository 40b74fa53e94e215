// Issuing a guest card with the last check-in time rule and the local
// records: shared by door requests and the encoder test dialog.
#pragma once

#include "door/DoorServices.h"

#include "common/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestavel {

struct GuestCardRequest {
    std::string RegisterId;
    std::string BuildingCode;
    std::string FloorCode;
    std::string RoomNo;
    std::string GuestName;
    common::DateTime CheckInTime = 0;
    common::DateTime CheckOutTime = 0;
    bool IsCopy = false;
};

// Why the request cannot be carried out as it stands (no room, a check-out
// not after the check-in or already past), or nothing. Such a request is
// refused before the encoder or the lock database is touched.
std::optional<std::string> IssueRefusal(const GuestCardRequest& request);
// The same reason in the window's language (UTF-8), for a PMS.
std::string IssueRefusalWords(const GuestCardRequest& request);

// Picks the start of validity, issues the card through the lock driver,
// keeps the room's last check-in time and journals the issue. The caller
// holds the door operation lock. CardNo is written only on success.
// `permanent`, when given, is set on a failure that asking again cannot
// mend (an unknown room, a stay that has ended, ...) to why, in the
// window's language (UTF-8); it stays empty for one that may (no card on
// the encoder, the lock database failed).
bool IssueGuestCard(const DoorlockServices& services, const GuestCardRequest& request, std::int64_t& CardNo,
                    std::string* permanent = nullptr);

} // namespace kestavel
