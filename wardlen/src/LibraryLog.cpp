#include "LibraryLog.h"

#include "WardlenSettings.h"
#include "common/DateTime.h"
#include "common/FilePath.h"
#include "common/LogText.h"
#include "common/ModuleFolder.h"

#include <cstdio>
#include <mutex>

namespace wardlen {

namespace {

// True only when the whole line reached the file: a full disk fails at the
// flush or the close, not at the open.
bool AppendTo(const std::string& path, const std::string& line) {
    std::FILE* f = common::OpenFile(path, "ab");
    if (!f) return false;
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    ok = std::fflush(f) == 0 && ok;
    return std::fclose(f) == 0 && ok;
}

} // namespace

void LibraryLog(const std::string& text) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> one(lock);
    const std::string stamp = common::FormatIsoSeconds(common::NowLocal());
    const std::string file = SettingsFolder() + "Wardlen.log";
    // A room number or a driver's message with a line break in it cannot
    // start a line of its own.
    const std::string line = common::EscapeForLog(text);
    if (AppendTo(file, stamp + " " + line + "\r\n")) return;
    // A folder the library may not write to, or a full disk: the host's own
    // log, when it names one (Kestavel does), else standard error, so an
    // operator sees it.
    const std::string hostLine = stamp + " Wardlen (" + common::EscapeForLog(file) + " cannot be written): " + line + "\r\n";
    const std::string hostLog = common::EnvironmentValue("WARDLEN_HOST_LOG");
    if (!hostLog.empty() && AppendTo(hostLog, hostLine)) return;
    std::fwrite(hostLine.data(), 1, hostLine.size(), stderr);
    std::fflush(stderr);
}

void LogFailedStatement(const std::string& sql, const std::string& diagnostic) {
    std::string name = sql.substr(0, 80);
    for (char& c : name)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    LibraryLog("A statement of the lock database failed (" + name + (sql.size() > name.size() ? "..." : "") +
               "): " + diagnostic);
}

} // namespace wardlen
