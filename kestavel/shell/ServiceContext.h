// The process-wide objects, created at start-up in this order, that the main
// window and its dialogs work with.
#pragma once

namespace kestavel {

class TBaseDoorlock;
class TDoorlockRecordManager;
class TLogFile;
class TOption;
class TSysOption;

struct ServiceContext {
    TOption& option;
    TSysOption& sysOption;
    TLogFile& log;
    TDoorlockRecordManager* records; // null when Client.mdb could not be set up
    TBaseDoorlock* doorlock;
    const char* version = ""; // the program's, as a FIAS link describes itself
};

} // namespace kestavel
