#include "LibraryLog.h"

#include "WardlenSettings.h"
#include "common/DateTime.h"
#include "common/FilePath.h"
#include "common/ModuleFolder.h"

#include <cstdio>
#include <mutex>

namespace wardlen {

void LibraryLog(const std::string& text) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> one(lock);
    const std::string line = common::FormatIsoSeconds(common::NowLocal()) + " " + text + "\r\n";
    const std::string file = SettingsFolder() + "Wardlen.log";
    if (std::FILE* f = common::OpenFile(file, "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
        return;
    }
    // A folder the library may not write to: the host's own log, when it
    // names one (Kestavel does), else standard error, so an operator sees it.
    const std::string hostLog = common::EnvironmentValue("WARDLEN_HOST_LOG");
    if (!hostLog.empty()) {
        if (std::FILE* f = common::OpenFile(hostLog, "ab")) {
            const std::string hostLine =
                common::FormatIsoSeconds(common::NowLocal()) + " Wardlen (" + file + " cannot be written): " + text + "\r\n";
            std::fwrite(hostLine.data(), 1, hostLine.size(), f);
            std::fclose(f);
            return;
        }
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace wardlen
