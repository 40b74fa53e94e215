#include "door/GuestCardIssue.h"

#include "door/DoorlockRecordManagerUnit.h"
#include "driver/BaseDoorlockUnit.h"
#include "shell/LogFileUnit.h"
#include "shell/SysOptionUnit.h"

namespace kestavel {

bool IssueGuestCard(const DoorlockServices& s, const GuestCardRequest& r, std::int64_t& CardNo) {
    const std::string FullRoomNo = r.BuildingCode + r.FloorCode + r.RoomNo;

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
    if (!validPeriod)
        s.log.WriteLog("Room " + FullRoomNo + ": no card issued, its validity would end (" +
                       common::FormatIsoSeconds(r.CheckOutTime) + ") before it starts (" +
                       common::FormatIsoSeconds(LastCheckInTime) + ")");

    const bool ok = validPeriod && s.doorlock && s.doorlock->IssueCard(r.RegisterId, r.BuildingCode, r.FloorCode, r.RoomNo,
                                                        r.GuestName, LastCheckInTime, LastCheckInTime,
                                                        r.CheckOutTime, r.CheckOutTime, r.IsCopy, CardNo);

    if (ok && s.sysOption.UseNativeDoorlockDb && !r.IsCopy && s.records)
        s.records->UpdateLastCheckInTime(FullRoomNo, LastCheckInTime);
    if (s.sysOption.SaveDoorlockRecord && s.records)
        s.records->AddIssueCardRecord(r.RegisterId, std::to_string(ok ? CardNo : 0), FullRoomNo, 1, LastCheckInTime,
                                      r.CheckInTime, r.CheckOutTime, r.IsCopy, r.GuestName, common::NowLocal());
    return ok;
}

} // namespace kestavel
