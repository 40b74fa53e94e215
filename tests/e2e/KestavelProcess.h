// The real kestavel binary, headless, in a program folder of its own with a
// simulated installation and encoder beside it.
#pragma once

#include "TestSupport.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

class KestavelProcess {
public:
    // Prepares the folder: lock database, encoder with a blank card and, unless
    // optionIni is empty, an Option.ini made of it with the port filled in.
    explicit KestavelProcess(const std::string& optionIni = "[DoorlockOption]\r\n", bool writeOption = true);
    ~KestavelProcess();
    KestavelProcess(const KestavelProcess&) = delete;
    KestavelProcess& operator=(const KestavelProcess&) = delete;

    // Starts the program and waits until it listens (or, with waitForPort false, a moment).
    void Start(bool waitForPort = true);
    // Sends the signal and waits; the exit status (-1 if killed by a signal or not ended in time).
    int Stop(int signal = 15);
    // Waits for the program to end by itself; its exit status (-1 if killed or not ended in time).
    int Wait(int timeoutMs = 10000);
    // Start as a service manager does: no -platform argument, no QT_QPA_PLATFORM, no display.
    void StartAsService() { asService_ = true; }
    bool Running();

    std::string Send(const std::string& requestText); // adds the terminating NUL
    std::string SendBytes(const std::string& bytes) { return testsupport::Exchange(port_, bytes); }
    std::uint16_t Port() const { return port_; }
    void SetPort(std::uint16_t port) { port_ = port; }
    // The locale the program runs under (LANG); C.UTF-8 unless set.
    void SetLocale(const std::string& lang) { lang_ = lang; }
    // The soft limit on open descriptors the program starts with (0: inherited).
    void SetDescriptorLimit(unsigned long soft, unsigned long hard = 0) {
        descriptorLimit_ = soft;
        descriptorHardLimit_ = hard;
    }
    pid_t Pid() const { return pid_; }
    const std::string& Home() const { return dir_.Path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    std::string LogText() const;
    std::string Stderr() const;
    // The log's lines without their time stamps (continuation lines as they stand).
    std::vector<std::string> LogLines() const;
    // LogLines without the diagnostic lines (start and stop, senders, reasons,
    // result codes in words), for tests of the lines a request writes.
    std::vector<std::string> RequestLogLines() const;

private:
    testsupport::TempDir dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::string lang_ = "C.UTF-8";
    unsigned long descriptorLimit_ = 0;
    unsigned long descriptorHardLimit_ = 0; // 0: inherited
    bool asService_ = false;
};

// An IssueCard request as the hotel-management system writes it.
std::string IssueRequest(const std::string& room, const std::string& checkIn, const std::string& checkOut,
                         bool copy = false, const std::string& guest = "张三");
