// Carries out one door request from start to end: log, read, act through
// the lock driver, keep the local records, answer, log.
#pragma once

#include "door/DoorResponse.h"
#include "door/XmlReader.h"
#include "shell/RequestHandler.h"

#include "common/DateTime.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kestavel {

class TBaseDoorlock;
class TDoorlockRecordManager;
class TLogFile;
class TSysOption;
struct GuestCardRequest;

// One request carried out, for whoever shows the last operation.
struct OperationReport {
    common::DateTime when = 0;
    std::string type; // IssueCard, ReadCard or EraseCard
    std::string room; // IssueCard only
    bool ok = false;
};
using OperationSink = std::function<void(const OperationReport&)>;

// The process-wide objects a handler works with; records, driver and sink may be null.
struct DoorlockServices {
    const TSysOption& sysOption;
    TLogFile& log;
    TDoorlockRecordManager* records;
    TBaseDoorlock* doorlock;
    OperationSink onOperation = nullptr;
};

class TDoorlockMessageHandler : public IRequestHandler {
public:
    explicit TDoorlockMessageHandler(DoorlockServices services) : s_(services) {}

    // Throws when the request cannot be read; then nothing has been carried out and nothing is sent.
    void HandleMessage(IConnection& connection, const std::u32string& text) override;
    std::string Describe(const std::u32string& text) const override;

    void SendResponse(IConnection& connection, const TResponse& response);

private:
    // The IssueCard request's eleven values; throws RequestNotAnswered when one is missing or wrong.
    GuestCardRequest ReadGuestCardRequest(const XmlElement& root) const;
    void LogSenderClosedEarly(const IConnection& connection, const std::string& type, const XmlElement& root);

    DoorlockServices s_;
    std::string request_; // what the request being handled asks, for the log
};

} // namespace kestavel
