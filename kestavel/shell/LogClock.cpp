#include "shell/LogClock.h"

#include "common/DurableFile.h"

#include <algorithm>
#include <cctype>

namespace kestavel {

bool IsDayLogName(const std::string& name) {
    return name.size() == 12 && name.compare(8, 4, ".LOG") == 0 &&
           std::all_of(name.begin(), name.begin() + 8, [](unsigned char c) { return std::isdigit(c); });
}

namespace {

bool IsStamp(const std::string& line) {
    static const char* const kShape = "dddd-dd-dd dd:dd:dd";
    if (line.size() < 19) return false;
    for (int i = 0; i < 19; ++i) {
        const char want = kShape[i];
        if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != want) return false;
    }
    return true;
}

} // namespace

std::string NewestDayLogTail(const std::string& folder) {
    std::string newest;
    for (const auto& name : common::FileNamesIn(folder))
        if (IsDayLogName(name) && name > newest) newest = name;
    if (newest.empty()) return {};
    // The tail is enough: a day's log may be large.
    const std::string path = folder + newest;
    const long long size = common::FileSizeOf(path);
    return common::ReadFileFrom(path, std::max(0LL, size - 65536)).value_or("");
}

std::optional<std::string> LastLoggedTime(const std::string& tail) {
    std::optional<std::string> last;
    std::size_t start = 0;
    while (start < tail.size()) {
        std::size_t end = tail.find('\n', start);
        if (end == std::string::npos) end = tail.size();
        const std::string line = tail.substr(start, end - start);
        // A tail cut in mid-line begins with a fragment; lines without a stamp are passed over.
        if (IsStamp(line)) last = line.substr(0, 19);
        start = end + 1;
    }
    return last;
}

std::optional<std::string> ClockWentBack(const std::optional<std::string>& lastLogged, const std::string& now) {
    if (!lastLogged || now >= *lastLogged) return std::nullopt;
    return "The clock is behind this log: its last line was written at " + *lastLogged + ", and now it is " + now +
           ". The clock was set back: the lines from here on, and the times of any repairs below, are by the clock "
           "as it is now";
}

} // namespace kestavel
