// The run's log: one file named after the start date, one line per call,
// opened and closed for every line.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace kestavel {

class TLogFile {
public:
    explicit TLogFile(std::string fileName) : fileName_(std::move(fileName)) {}

    // Appends "yyyy-mm-dd hh:nn:ss " + text + CR LF. Failures lose the line silently.
    void WriteLog(std::string_view text);
    const std::string& FileName() const { return fileName_; }

private:
    const std::string fileName_;
    std::mutex mutex_; // innermost lock of the program: nothing else is taken while held
};

} // namespace kestavel
