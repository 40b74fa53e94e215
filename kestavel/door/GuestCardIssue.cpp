#include "door/GuestCardIssue.h"

#include "door/DoorlockRecordManagerUnit.h"
#include "driver/BaseDoorlockUnit.h"
#include "shell/LogFileUnit.h"
#include "shell/SysOptionUnit.h"

#include "common/CodePage.h"

#include <wardlen.h>

#include <optional>

namespace kestavel {

std::optional<std::string> IssueRefusal(const GuestCardRequest& r) {
    // The room number is the card's lock: without one the card would open no room.
    if (r.RoomNo.empty())
        return "IssueCard for building '" + r.BuildingCode + "', floor '" + r.FloorCode +
               "': no card issued, the room number is empty";
    // Checked on the request's own times, whatever the start of validity becomes.
    if (!(r.CheckOutTime > r.CheckInTime))
        return "Room " + r.BuildingCode + r.FloorCode + r.RoomNo + ": no card issued, its check-out (" +
               common::FormatIsoSeconds(r.CheckOutTime) + ") is not after its check-in (" +
               common::FormatIsoSeconds(r.CheckInTime) + ")";
    // A stay that has already ended (its check-out, DelayMinutes2 added, is
    // past) would give a card recorded valid that opens nothing.
    const common::DateTime now = common::NowLocal();
    if (!(r.CheckOutTime > now))
        return "Room " + r.BuildingCode + r.FloorCode + r.RoomNo + ": no card issued, its check-out (" +
               common::FormatIsoSeconds(r.CheckOutTime) + ") has already passed (now " +
               common::FormatIsoSeconds(now) + ")";
    return std::nullopt;
}

std::string IssueRefusalWords(const GuestCardRequest& r) {
    if (r.RoomNo.empty()) return "房间号为空，未发卡";
    if (!(r.CheckOutTime > r.CheckInTime)) return "离店时间不晚于到达时间，未发卡";
    return "离店时间已过，未发卡";
}

namespace {

// Why the lock library refused for good, in the window's language; empty
// for a failure that asking again may mend.
std::string PermanentFailure(std::int32_t result, const std::string& room) {
    switch (result) {
    case WARDLEN_UNKNOWN_LOCK:
        return "门锁系统中没有房间 " + common::CodePage::System().ToUtf8(room) + "，未发卡";
    case WARDLEN_UNKNOWN_DOOR_CODE: return "门锁系统中没有所设的公共门，未发卡";
    case WARDLEN_INVALID_ARGUMENT: return "参数无效（房间号、有效期或客人姓名过长），未发卡";
    default: return {};
    }
}

void Journal(const DoorlockServices& s, const GuestCardRequest& r, const std::string& FullRoomNo, bool ok,
             std::int64_t CardNo, common::DateTime LastCheckInTime) {
    if (s.sysOption.SaveDoorlockRecord && s.records)
        s.records->AddIssueCardRecord(r.RegisterId, std::to_string(ok ? CardNo : 0), FullRoomNo, 1, LastCheckInTime,
                                      r.CheckInTime, r.CheckOutTime, r.IsCopy, r.GuestName, common::NowLocal());
}

} // namespace

bool IssueGuestCard(const DoorlockServices& s, const GuestCardRequest& r, std::int64_t& CardNo,
                    std::string* permanent) {
    const std::string FullRoomNo = r.BuildingCode + r.FloorCode + r.RoomNo;
    if (const auto refusal = IssueRefusal(r)) {
        s.log.WriteLog(*refusal);
        if (permanent) *permanent = IssueRefusalWords(r);
        Journal(s, r, FullRoomNo, false, CardNo, r.CheckInTime);
        return false;
    }

    // The last check-in time rule: with local room times, a copy card starts
    // when the room's last new card started.
    common::DateTime LastCheckInTime = r.CheckInTime;
    if (s.sysOption.UseNativeDoorlockDb) {
        if (!r.IsCopy) {
            LastCheckInTime = common::AddMinutes(common::NowLocal(), -s.sysOption.DelayMinutes);
        } else {
            LastCheckInTime = s.records ? s.records->GetLastCheckInTime(FullRoomNo) : 0;
            if (LastCheckInTime == 0) {
                LastCheckInTime = common::AddMinutes(common::NowLocal(), -s.sysOption.DelayMinutes);
                if (s.records) s.records->AddRoom(FullRoomNo, LastCheckInTime);
            }
        }
    }

    // A card whose validity ends before it starts opens nothing: the guest
    // would stand at a locked door with a key the PMS believes in.
    const bool validPeriod = r.CheckOutTime > LastCheckInTime;
    if (!validPeriod && permanent) *permanent = "卡的有效期将在开始前结束，未发卡";
    if (!validPeriod)
        s.log.WriteLog("Room " + FullRoomNo + ": no card issued, its validity would end (" +
                       common::FormatIsoSeconds(r.CheckOutTime) + ") before it starts (" +
                       common::FormatIsoSeconds(LastCheckInTime) + ")");

    const bool ok = validPeriod && s.doorlock && s.doorlock->IssueCard(r.RegisterId, r.BuildingCode, r.FloorCode, r.RoomNo,
                                                        r.GuestName, LastCheckInTime, LastCheckInTime,
                                                        r.CheckOutTime, r.CheckOutTime, r.IsCopy, CardNo);

    if (!ok && validPeriod && s.doorlock && permanent) *permanent = PermanentFailure(s.doorlock->LastResult(), r.RoomNo);
    if (ok && s.sysOption.UseNativeDoorlockDb && !r.IsCopy && s.records)
        s.records->UpdateLastCheckInTime(FullRoomNo, LastCheckInTime);
    Journal(s, r, FullRoomNo, ok, CardNo, LastCheckInTime);
    return ok;
}

} // namespace kestavel
