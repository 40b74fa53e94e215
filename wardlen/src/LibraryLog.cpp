#include "LibraryLog.h"

#include "WardlenSettings.h"
#include "common/DateTime.h"
#include "common/FilePath.h"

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
    } else {
        // A folder the library may not write to still lets an operator see it.
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

} // namespace wardlen
