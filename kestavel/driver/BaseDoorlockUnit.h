// The abstract lock driver: seven operations, every one doing nothing here.
#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <string>

namespace kestavel {

class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptions() {}
    virtual bool OpenPort() { return false; }
    virtual void Beep() {}
    virtual bool ClosePort() { return false; }
    // CardNo is written only on success.
    virtual bool IssueCard(const std::string& /*RegisterId*/, const std::string& /*BuildingCode*/,
                           const std::string& /*FloorCode*/, const std::string& /*RoomNo*/,
                           const std::string& /*GuestName*/, common::DateTime /*StartTime*/,
                           common::DateTime /*StartTime2*/, common::DateTime /*EndTime*/,
                           common::DateTime /*EndTime2*/, bool /*IsCopy*/, std::int64_t& /*CardNo*/) {
        return false;
    }
    virtual bool ReadCard(std::int64_t& /*CardNo*/) { return false; }
    virtual bool EraseCard() { return false; }
};

} // namespace kestavel
