/*
 * Runs the kestavel binary as a child process for the end-to-end tests and hands them its answers,
 * exit status and logs. The constructor fills a temporary folder and picks a port; locale,
 * descriptor limits and service mode must be set before Start, which passes them to the child.
 * pid_ is positive while a child has not been reaped, and whichever of Running or Wait reaps it
 * sets pid_ back to -1, so an exit status can be collected only once. The log readers work on
 * files in the folder and so still serve after Stop.
 */
#include "KestavelProcess.h"

#include "common/DateTime.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

KestavelProcess::KestavelProcess(const std::string& optionIni, bool writeOption) {
    testsupport::PrepareInstallation(dir_.Path());
    port_ = testsupport::FreePort();
    if (writeOption) {
        std::string text = optionIni;
        const std::string portLine = "DoorlockPortNo=" + std::to_string(port_) + "\r\n";
        const auto section = text.find("[SysOption]\r\n");
        // An ini that names its own port is kept as it stands; port_ still holds the free port, so
        // the caller must use SetPort to reach another one.
        if (text.find("DoorlockPortNo") != std::string::npos) {
        } else if (section != std::string::npos) {
            // 13 is the length of "[SysOption]" plus its CR LF, so the port becomes the first
            // entry of that section.
            text.insert(section + 13, portLine);
        } else {
            text += "\r\n[SysOption]\r\n" + portLine;
        }
        testsupport::WriteFile(dir_.File("Option.ini"), text);
    }
}

KestavelProcess::~KestavelProcess() {
    // Reaped here, before dir_ is destroyed, so the child no longer runs in the folder by then.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void KestavelProcess::Start(bool waitForPort) {
    const std::string program = testsupport::BinDir() + "/kestavel";
    const std::string home = dir_.Path();
    const std::string lang = lang_;
    const unsigned long descriptorLimit = descriptorLimit_;
    const unsigned long descriptorHardLimit = descriptorHardLimit_;
    const bool asService = asService_;
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setenv("KESTAVEL_HOME", home.c_str(), 1);
        ::setenv("WARDLEN_HOME", home.c_str(), 1);
        ::setenv("READER_SIM_DIR", (home + "/encoder").c_str(), 1);
        ::setenv("LANG", lang.c_str(), 1);
        ::unsetenv("LC_ALL");
        if (asService) {
            ::unsetenv("QT_QPA_PLATFORM");
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        } else {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        if (descriptorLimit != 0) {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            // Only the soft limit changes unless a hard one was given: (1024, 0) keeps the
            // inherited maximum, (96, 96) lowers both.
            limit.rlim_cur = descriptorLimit;
            if (descriptorHardLimit != 0) limit.rlim_max = descriptorHardLimit;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        const std::string err = home + "/stderr.txt";
        // Stderr() reads this file back. _exit leaves the child without running the exit handlers
        // and buffers copied from the test process.
        if (!std::freopen(err.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout)) ::_exit(126);
        if (asService) ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        else ::execl(program.c_str(), program.c_str(), "-platform", "offscreen", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (!waitForPort) {
        std::this_thread::sleep_for(1500ms);
        return;
    }
    // 200 tries with 50 ms pauses give about 10 s; checking Running each time reports an early
    // death at once, with its stderr.
    for (int i = 0; i < 200; ++i) {
        if (testsupport::CanConnect(port_)) return;
        if (!Running()) throw std::runtime_error("kestavel ended at start: " + Stderr());
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("kestavel does not listen: " + Stderr());
}

bool KestavelProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG yields 0 while the child lives. Once it has ended this call reaps it and drops the
    // status, so a later Stop or Wait returns -1.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

int KestavelProcess::Stop(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    return Wait();
}

int KestavelProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    // Whole 50 ms steps: 10000 gives 200 polls, 120 gives 2, and below 50 none. On a time-out pid_
    // stays set, so the caller may wait again and the destructor still kills the child.
    for (int i = 0; i < timeoutMs / 50; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

std::string KestavelProcess::Send(const std::string& requestText) {
    // The count-and-character form is needed because a "\0" literal would append nothing.
    return testsupport::Exchange(port_, requestText + std::string(1, '\0'));
}

std::string KestavelProcess::LogText() const {
    std::string all;
    // Directory order is unspecified, so with several .LOG files the text need not be in time
    // order.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        if (entry.path().extension() == ".LOG") all += testsupport::ReadFile(entry.path().string());
    return all;
}

std::string KestavelProcess::Stderr() const { return testsupport::ReadFile(dir_.File("stderr.txt")); }

std::vector<std::string> KestavelProcess::LogLines() const {
    auto lines = testsupport::SplitLines(LogText());
    // Matches a stamp like "2026-01-05 14:00:00 ", 20 characters with the space; the size test
    // comes first to keep the indexes in range.
    for (auto& line : lines)
        if (line.size() >= 20 && line[4] == '-' && line[13] == ':' && line[19] == ' ') line = line.substr(20);
    return lines;
}

std::vector<std::string> KestavelProcess::RequestLogLines() const {
    // Anchored at the line's start, so it relies on LogLines having removed the stamp. A new kind
    // of diagnostic line must be added here, or it shows up among the request lines.
    static const std::regex diagnostic(
        "^(Kestavel |Encoder driver |Lock database: |Request from |A connection was reset |The client |The listener |Connection from |The answer to |"
        "[0-9A-F]{8}: ).*");
    std::vector<std::string> kept;
    for (auto& line : LogLines())
        if (!std::regex_match(line, diagnostic)) kept.push_back(line);
    return kept;
}

std::string IssueRequest(const std::string& room, const std::string& checkIn, const std::string& checkOut, bool copy,
                         const std::string& guest) {
    // Splits at the first space: "2026-01-05 14:00" gives "2026-01-05" and "14:00"; without a
    // space the time is empty.
    auto part = [](const std::string& t, int i) {
        const auto space = t.find(' ');
        return i == 0 ? t.substr(0, space) : (space == std::string::npos ? std::string() : t.substr(space + 1));
    };
    // Values go in unescaped, which lets tests pass raw bytes such as a guest name that is not
    // UTF-8.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DoorRequest type=\"IssueCard\">\r\n  <RequestID/>\r\n"
           "  <RegisterId>REG-1</RegisterId>\r\n  <BuildingCode>01</BuildingCode>\r\n  <FloorCode>01</FloorCode>\r\n"
           "  <RoomNo>" + room + "</RoomNo>\r\n  <GuestName>" + guest + "</GuestName>\r\n"
           "  <InDate>" + part(checkIn, 0) + "</InDate><InTime>" + part(checkIn, 1) + "</InTime>\r\n"
           "  <OutDate>" + part(checkOut, 0) + "</OutDate><OutTime>" + part(checkOut, 1) + "</OutTime>\r\n"
           "  <IsCopy>" + (copy ? "1" : "0") + "</IsCopy>\r\n</DoorRequest>";
}
