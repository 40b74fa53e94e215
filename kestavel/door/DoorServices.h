// The process-wide objects every front door's requests are carried out
// with, and the report of each operation for whoever shows the last one.
#pragma once

#include "common/DateTime.h"

#include <functional>
#include <string>

namespace kestavel {

class TBaseDoorlock;
class TDoorlockRecordManager;
class TLogFile;
class TSysOption;

// One request carried out, for whoever shows the last operation.
struct OperationReport {
    common::DateTime when = 0;
    std::string type; // IssueCard, ReadCard, EraseCard or CheckOut
    std::string room; // IssueCard and CheckOut only
    bool ok = false;
};
using OperationSink = std::function<void(const OperationReport&)>;

// Records, driver and sink may be null.
struct DoorlockServices {
    const TSysOption& sysOption;
    TLogFile& log;
    TDoorlockRecordManager* records;
    TBaseDoorlock* doorlock;
    OperationSink onOperation = nullptr;
};

} // namespace kestavel
