/*
 * Carries out issue, read and erase requests and turns each result into a TResponse. Issue and
 * erase run inside Journalled, which notes the request before the work starts, notes the answer
 * before it is sent and drops the row afterwards; reading a card goes without the journal. Each
 * operation hands its answer on first and then tells the optional sink through Report.
 */
#include "door/DoorOperations.h"

#include "common/CodePage.h"
#include "door/DoorlockRecordManagerUnit.h"
#include "driver/BaseDoorlockUnit.h"
#include "shell/LogFileUnit.h"
#include "shell/SysOptionUnit.h"

using common::Sys;

namespace kestavel {

std::string AnswerText(const TResponse& response) {
    // Card number 0 means there is none to name, so a failed request without a card gives just
    // "500".
    return response.ResultCode + (response.CardNo != 0 ? ", card " + std::to_string(response.CardNo) : std::string());
}

// With the journal switched off or no record manager, the id stays 0, and RequestAnswering and
// RequestEnded do nothing for it.
void TDoorOperations::Journalled(const std::string& peer, const std::string& type, const std::string& room,
                                 const std::function<TResponse()>& operation, const Answer& answer) {
    // Journalled with the issue records: a stop before the answer is known at the next start.
    const std::int64_t journalId =
        s_.sysOption.SaveDoorlockRecord && s_.records ? s_.records->RequestStarted(peer, type, room) : 0;
    TResponse response;
    try {
        response = operation();
    } catch (...) {
        // An operation that throws gets no answer from here. Its row is removed because the
        // program is still running, and the next start must not report it as cut off.
        if (s_.records) s_.records->RequestEnded(journalId);
        throw;
    }
    if (s_.records) s_.records->RequestAnswering(journalId, AnswerText(response));
    answer(response);
    // Removed only after the answer was handed on, so a stop during sending leaves an "answering"
    // row for MarkUnansweredRequests.
    if (s_.records) s_.records->RequestEnded(journalId);
}

void TDoorOperations::IssueCard(const std::string& peer, const GuestCardRequest& request, const Answer& answer) {
    // Declared outside the lambda because Report needs the result after Journalled has returned.
    bool ok = false;
    Journalled(
        peer, "IssueCard", request.RoomNo,
        [&] {
            std::int64_t cardNo = 0;
            ok = IssueGuestCard(s_, request, cardNo);
            TResponse response;
            response.ResultCode = ok ? "200" : "500";
            response.ResultMessage = ok ? "发卡成功" : "发卡失败";
            response.CardNo = cardNo;
            s_.log.WriteLog(Sys("房间(") + request.RoomNo + Sys(ok ? ")发卡成功" : ")发卡失败"));
            return response;
        },
        answer);
    Report("IssueCard", request.RoomNo, ok);
}

void TDoorOperations::ReadCard(const Answer& answer) {
    std::int64_t cardNo = 0;
    // Without a driver the read counts as failed and is answered with 500 and card number 0.
    const bool ok = s_.doorlock && s_.doorlock->ReadCard(cardNo);
    TResponse response;
    if (ok) {
        response.ResultCode = "200";
        response.ResultMessage = "读卡成功";
        response.CardNo = cardNo;
        s_.log.WriteLog(Sys("读卡成功，卡号为：") + std::to_string(cardNo));
    } else {
        response.ResultCode = "500";
        response.ResultMessage = "读卡失败";
        s_.log.WriteLog(Sys("读卡失败"));
    }
    answer(response);
    Report("ReadCard", "", ok);
}

void TDoorOperations::EraseCard(const std::string& peer, const Answer& answer) {
    // Journalled as an issue is: an erase cut off by a stop is named at the next start.
    bool ok = false;
    Journalled(
        peer, "EraseCard", "",
        [&] {
            ok = s_.doorlock && s_.doorlock->EraseCard();
            TResponse response;
            response.ResultCode = ok ? "200" : "500";
            response.ResultMessage = ok ? "注销卡成功 " : "注销卡失败 ";
            s_.log.WriteLog(Sys(ok ? "注销卡成功" : "注销卡失败"));
            return response;
        },
        answer);
    Report("EraseCard", "", ok);
}

void TDoorOperations::Report(const std::string& type, const std::string& room, bool ok) {
    if (s_.onOperation) s_.onOperation(OperationReport{common::NowLocal(), type, room, ok});
}

} // namespace kestavel
