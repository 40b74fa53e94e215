// The run's log: one file named after the start date, one entry per call,
// opened and closed for every entry.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace kestavel {

class TLogFile {
public:
    explicit TLogFile(std::string fileName) : fileName_(std::move(fileName)) {}

    // Appends "yyyy-mm-dd hh:nn:ss " + text + CR LF, one line: a control
    // character inside the text (a CR or LF in a guest's name) is written
    // escaped ("\r", "\n", "\x1b"), so no value can start a line of its own.
    // A line that cannot be written goes to standard error instead.
    void WriteLog(std::string_view text);
    // As WriteLog for `line`, then `received` (a text as it came from
    // outside) on lines of its own, without time stamps. A line of it that
    // begins with a digit, as every line this log writes does, is written
    // after "> ", so the text cannot pass for the service's own lines.
    void WriteLogWithText(std::string_view line, std::string_view received);
    const std::string& FileName() const { return fileName_; }

private:
    void Append(const std::string& entry);

    const std::string fileName_;
    std::mutex mutex_; // innermost lock of the program: nothing else is taken while held
};

} // namespace kestavel
