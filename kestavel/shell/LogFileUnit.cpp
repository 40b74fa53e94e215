#include "shell/LogFileUnit.h"

#include "common/DateTime.h"
#include "common/DurableFile.h"
#include "common/LogText.h"

#include <cstdio>

namespace kestavel {

namespace {

// The received text's lines, each ended by CR LF; a CR alone ends a line too,
// as some viewers show it.
std::string ReceivedLines(std::string_view received) {
    std::string out;
    std::size_t start = 0;
    while (start <= received.size()) {
        std::size_t end = received.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = received.size();
        const std::string_view line = received.substr(start, end - start);
        if (!(end == received.size() && line.empty() && start > 0)) {
            const std::string escaped = common::EscapeForLog(line);
            if (!escaped.empty() && escaped.front() >= '0' && escaped.front() <= '9') out += "> ";
            out += escaped;
            out += "\r\n";
        }
        if (end == received.size()) break;
        start = end + (received.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}

} // namespace

void TLogFile::WriteLog(std::string_view text) { Append(common::EscapeForLog(text) + "\r\n"); }

void TLogFile::WriteLogWithText(std::string_view line, std::string_view received) {
    Append(common::EscapeForLog(line) + "\r\n" + ReceivedLines(received));
}

void TLogFile::Append(const std::string& entry) {
    // The time is taken under the lock, so the lines of the file are in order.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string text = common::FormatIsoSeconds(common::NowLocal()) + " " + entry;
    const bool ok = common::AppendLine(fileName_, text);
    // A full disk or a folder that cannot be written: said where it can
    // still be said (the service manager keeps standard error).
    if (!ok) {
        const std::string line = "Kestavel: " + fileName_ + " cannot be written: " + text;
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

} // namespace kestavel
