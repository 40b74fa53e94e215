#include "door/DoorOperations.h"

#include "common/CodePage.h"
#include "door/DoorlockRecordManagerUnit.h"
#include "door/GuestCardIssue.h"
#include "driver/BaseDoorlockUnit.h"
#include "shell/LogFileUnit.h"
#include "shell/SysOptionUnit.h"

#include <wardlen.h>

#include <exception>

using common::Sys;

namespace kestavel {

SystemText SystemText::FromUtf8(std::string_view utf8) { return SystemText(common::CodePage::System().FromUtf8(utf8)); }

std::string OutcomeText(const DoorOutcome& outcome) {
    return std::string(outcome.ok ? "200" : "500") +
           (outcome.cardNo != 0 ? ", card " + std::to_string(outcome.cardNo) : std::string());
}

namespace {

// The stay as the issue path takes it: DelayMinutes before the check-in,
// DelayMinutes2 after the check-out. Read under the door operation lock, as
// the options dialog saves them under it.
GuestCardRequest CardRequest(const GuestStay& stay, const TSysOption& option) {
    GuestCardRequest r;
    r.RegisterId = stay.registerId.Bytes();
    r.BuildingCode = stay.buildingCode.Bytes();
    r.FloorCode = stay.floorCode.Bytes();
    r.RoomNo = stay.roomNo.Bytes();
    r.GuestName = stay.guestName.Bytes();
    r.CheckInTime = common::AddMinutes(stay.checkIn, -option.DelayMinutes);
    r.CheckOutTime = common::AddMinutes(stay.checkOut, option.DelayMinutes2);
    r.IsCopy = stay.copy;
    return r;
}

} // namespace

namespace {
std::string EncoderOf(const TBaseDoorlock* driver) { return driver ? driver->EncoderName() : std::string(); }
} // namespace

TDoorOperations::EncoderHold::EncoderHold(TDoorOperations& door, TBaseDoorlock* encoder)
    : door_(door), encoder_(EncoderOf(encoder ? encoder : door.s_.doorlock)) {
    std::lock_guard<FairMutex> lock(door_.doorLock_);
    door_.held_[encoder_] = this;
}

TDoorOperations::EncoderHold::~EncoderHold() {
    {
        std::lock_guard<FairMutex> lock(door_.doorLock_);
        const auto it = door_.held_.find(encoder_);
        if (it != door_.held_.end() && it->second == this) door_.held_.erase(it);
    }
    door_.released_.notify_all();
}

TDoorOperations::Turn::Turn(TDoorOperations& door, TBaseDoorlock* encoder, const EncoderHold* hold)
    : lock_(door.doorLock_), s_(door.s_), exceptions_(std::uncaught_exceptions()) {
    if (encoder) s_.doorlock = encoder;
    // Another request keeps this encoder between its cards: wait for it.
    const std::string name = EncoderOf(s_.doorlock);
    const auto heldByOther = [&] {
        const auto it = door.held_.find(name);
        return it != door.held_.end() && it->second != hold;
    };
    if (!heldByOther()) return;
    s_.log.WriteLog("The encoder " + (name.empty() ? std::string("(default)") : name) +
                    " is kept by a request between its cards (a FIAS KR's keys): this request waits for it, at most " +
                    std::to_string(kHoldWait.count()) + " s");
    if (!door.released_.wait_for(lock_, kHoldWait, [&] { return !heldByOther(); }))
        s_.log.WriteLog("The encoder " + name + " was still kept after " + std::to_string(kHoldWait.count()) +
                        " s: this request goes on");
}

TDoorOperations::Turn::~Turn() {
    // A request that could not be read (an exception on its way out) has no end line.
    if (carrying_ && std::uncaught_exceptions() == exceptions_) s_.log.WriteLog(Sys("完成一次操作"));
}

void TDoorOperations::Turn::Received(const SystemText& message) {
    s_.log.WriteLogWithText(Sys("收到消息: "), message.Bytes());
}

void TDoorOperations::Turn::Carrying() {
    s_.log.WriteLog(Sys("执行操作->"));
    carrying_ = true;
}

void TDoorOperations::Turn::Journalled(const std::string& peer, const std::string& type, const std::string& room,
                                       const std::function<DoorOutcome()>& operation, const Answer& answer) {
    // Journalled with the issue records: a stop before the answer is known at the next start.
    const std::int64_t journalId =
        s_.sysOption.SaveDoorlockRecord && s_.records ? s_.records->RequestStarted(peer, type, room) : 0;
    DoorOutcome outcome;
    try {
        outcome = operation();
    } catch (...) {
        if (s_.records) s_.records->RequestEnded(journalId);
        throw;
    }
    if (s_.records) s_.records->RequestAnswering(journalId, OutcomeText(outcome));
    answer(outcome);
    if (s_.records) s_.records->RequestEnded(journalId);
}

void TDoorOperations::Turn::IssueCard(const std::string& peer, const GuestStay& stay, const Answer& answer) {
    const GuestCardRequest request = CardRequest(stay, s_.sysOption);
    bool ok = false;
    Journalled(
        peer, "IssueCard", request.RoomNo,
        [&] {
            std::int64_t cardNo = 0;
            std::string permanent;
            ok = IssueGuestCard(s_, request, cardNo, &permanent);
            s_.log.WriteLog(Sys("房间(") + request.RoomNo + Sys(ok ? ")发卡成功" : ")发卡失败"));
            return DoorOutcome{ok, cardNo, ok ? "发卡成功" : "发卡失败", ok ? std::string() : permanent};
        },
        answer);
    Report("IssueCard", request.RoomNo, ok);
}

void TDoorOperations::Turn::ReadCard(const Answer& answer) {
    std::int64_t cardNo = 0;
    const bool ok = s_.doorlock && s_.doorlock->ReadCard(cardNo);
    if (ok) s_.log.WriteLog(Sys("读卡成功，卡号为：") + std::to_string(cardNo));
    else s_.log.WriteLog(Sys("读卡失败"));
    answer(DoorOutcome{ok, ok ? cardNo : 0, ok ? "读卡成功" : "读卡失败", {}});
    Report("ReadCard", "", ok);
}

void TDoorOperations::Turn::EraseCard(const std::string& peer, const Answer& answer) {
    // Journalled as an issue is: an erase cut off by a stop is named at the next start.
    bool ok = false;
    Journalled(
        peer, "EraseCard", "",
        [&] {
            ok = s_.doorlock && s_.doorlock->EraseCard();
            s_.log.WriteLog(Sys(ok ? "注销卡成功" : "注销卡失败"));
            return DoorOutcome{ok, 0, ok ? "注销卡成功" : "注销卡失败", {}};
        },
        answer);
    Report("EraseCard", "", ok);
}

void TDoorOperations::Turn::CheckOut(const std::string& peer, const SystemText& room, const Answer& answer) {
    bool ok = false, none = false;
    Journalled(
        peer, "CheckOut", room.Bytes(),
        [&] {
            ok = s_.doorlock && s_.doorlock->CheckOutRoom(room.Bytes());
            // A room without a valid guest card is as a check-out leaves it.
            none = !ok && s_.doorlock && s_.doorlock->LastResult() == WARDLEN_NO_VALID_CARD_FOR_LOCK;
            // A room the lock database does not know: asking again cannot help.
            const bool unknown = !ok && s_.doorlock && s_.doorlock->LastResult() == WARDLEN_UNKNOWN_LOCK;
            s_.log.WriteLog(Sys("房间(") + room.Bytes() +
                            Sys(ok ? ")退房成功" : none ? ")没有有效的客人卡，无需退房" : ")退房失败"));
            if (none) return DoorOutcome{true, 0, "房间没有有效的客人卡，无需退房", {}};
            if (unknown)
                return DoorOutcome{false, 0, "退房失败", "门锁数据库中没有房间 " + common::CodePage::System().ToUtf8(room.Bytes())};
            return DoorOutcome{ok, 0, ok ? "退房成功" : "退房失败", {}};
        },
        answer);
    Report("CheckOut", room.Bytes(), ok || none);
}

void TDoorOperations::Turn::Report(const std::string& type, const std::string& room, bool ok) {
    if (s_.onOperation) s_.onOperation(OperationReport{common::NowLocal(), type, room, ok});
}

void TDoorOperations::Exclusive(const std::function<void()>& look) {
    std::lock_guard<FairMutex> lock(doorLock_);
    look();
}


} // namespace kestavel
