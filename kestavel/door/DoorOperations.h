// The three card operations as every front door carries them out: the
// request journal, the lock driver, the log lines, the answer and the report
// of the last operation. Whatever the PMS spoke (XML or FIAS), the same
// request leaves the same rows, records and log lines.
#pragma once

#include "door/DoorResponse.h"
#include "door/DoorlockMessageHandlerUnit.h"
#include "door/GuestCardIssue.h"

#include <functional>
#include <string>

namespace kestavel {

class TDoorOperations {
public:
    // Hands the answer to the PMS's link; its own failures are its to log.
    using Answer = std::function<void(const TResponse&)>;

    explicit TDoorOperations(DoorlockServices services) : s_(services) {}

    // The caller holds the door operation lock for each of these. `peer`
    // names the PMS in the request journal.
    void IssueCard(const std::string& peer, const GuestCardRequest& request, const Answer& answer);
    void ReadCard(const Answer& answer);
    void EraseCard(const std::string& peer, const Answer& answer);

private:
    // Runs `operation` between the journal's start and end of the request;
    // the answer is journalled before it is handed on.
    void Journalled(const std::string& peer, const std::string& type, const std::string& room,
                    const std::function<TResponse()>& operation, const Answer& answer);
    void Report(const std::string& type, const std::string& room, bool ok);

    DoorlockServices s_;
};

// What an answer says, for the request journal and the log: "200, card 5".
std::string AnswerText(const TResponse& response);

} // namespace kestavel
