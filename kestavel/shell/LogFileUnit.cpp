#include "shell/LogFileUnit.h"

#include "common/DateTime.h"
#include "common/DurableFile.h"

#include <cstdio>

namespace kestavel {

std::string EscapeControlCharacters(std::string_view text) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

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
            if (!line.empty() && line.front() >= '0' && line.front() <= '9') out += "> ";
            out += EscapeControlCharacters(line);
            out += "\r\n";
        }
        if (end == received.size()) break;
        start = end + (received.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}

} // namespace

void TLogFile::WriteLog(std::string_view text) { Append(EscapeControlCharacters(text) + "\r\n"); }

void TLogFile::WriteLogWithText(std::string_view line, std::string_view received) {
    Append(EscapeControlCharacters(line) + "\r\n" + ReceivedLines(received));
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
