// System settings: section SysOption, plus four request-handling options
// that live in section DoorlockOption.
#pragma once

#include "shell/PasswordThrottle.h"

#include <string>

namespace kestavel {

class TSysOption {
public:
    explicit TSysOption(std::string fileName) : FileName(std::move(fileName)) {}

    void Load();
    // Throws std::runtime_error("Unable to write to <FileName>") and leaves the file as it was.
    void Save();

    // Takes the Password key from the file again, so a password set from the
    // command line is in force in a running program; a file that cannot be
    // read leaves the one in memory. A plain password written over a stored
    // one (by whoever could edit the file) is not taken: false then, and the
    // stored one stays in force.
    bool ReloadPassword();
    // Whether the password in force is as an older file or a hand edit wrote
    // it (in the clear), not in its stored form.
    bool PasswordIsPlain() const;
    // Writes a plain password in its stored form (the Password key alone);
    // false when Option.ini cannot be written (the plain one stays in force).
    bool StorePlainPassword();
    void SetPassword(std::string_view text);
    bool PasswordMatches(std::string_view text) const;
    // False when Option.ini carries no Password: then no password matches.
    bool HasPassword() const { return hasPassword_; }

    std::string FileName;
    std::string Password; // as read or last set: stored form, or plain from an older file
    int DoorlockPortNo = 8886;
    int PolicePortNo = 8885;
    int MemberPortNo = 8883;
    int ScanPortNo = 8881;
    int DelayMinutes = 0;
    int DelayMinutes2 = 0;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    // Seconds a connection may send nothing before it is closed; 0: never.
    int IdleTimeoutSeconds = 60;
    // Days a day log is kept (removed at the next start after); 0: for ever.
    static constexpr int kDefaultKeepLogDays = 400;
    int KeepLogDays = kDefaultKeepLogDays;
    // Connections served at once, a thread each (idle ones make room for new ones).
    static constexpr int kDefaultMaxConnections = 200, kMostConnections = 2000;
    int MaxConnections = kDefaultMaxConnections;
    // IPv4 addresses and CIDR ranges that may connect, separated by ",".
    std::string AllowedClients = "127.0.0.1";
    // The window's wrong tries at the password, for as long as the program runs.
    PasswordThrottle Throttle;

private:
    bool hasPassword_ = false;
};

} // namespace kestavel
