#include "shell/LogFileUnit.h"

#include "common/DateTime.h"

#include <cstdio>

namespace kestavel {

void TLogFile::WriteLog(std::string_view text) {
    // The time is taken under the lock, so the lines of the file are in order.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string line = common::FormatIsoSeconds(common::NowLocal());
    line += ' ';
    line.append(text);
    line += "\r\n";
    std::FILE* f = std::fopen(fileName_.c_str(), "ab");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

} // namespace kestavel
