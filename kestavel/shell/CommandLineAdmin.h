// Administration without a window: the administrator password and the lock
// settings of Option.ini from the command line, under the same rules as the
// dialogs and with the same atomic save.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kestavel {

class TOption;
class TSysOption;

// The settings an operator checks, as KEY=VALUE lines each followed by where
// the value came from ("; Option.ini" or "; default"): the lock settings the
// options dialog edits, the request port, the allowed clients and whether an
// administrator password is set (never the password). Throws, naming what is
// wrong, when Option.ini is missing, cannot be read, or holds no
// [DoorlockOption] section (empty, junk, UTF-16 without a byte-order mark).
// The numeric system settings Option.ini gives but whose values cannot be
// used ("18710 ; the PMS port", a count out of range), each as "KEY=RAW"
// with the default taken in its place: said at start and by --show-settings.
std::vector<std::string> UnusableSystemSettings(const std::string& fileName);
void ShowSettings(const std::string& fileName, std::ostream& out);

// Applies KEY=VALUE assignments with the options dialog's rules (PortName
// COM1..COM8, SoftwareName one of the editions, whatever its case; VersionName,
// Server and CommonGate as given) and the service's own for DoorlockPortNo
// (1 to 65535), MaxConnections and AllowedClients (IPv4 addresses and
// ranges), and saves. Nothing is saved when one of them is refused; the
// reason is in the exception.
void SetLockSettings(TOption& option, const std::vector<std::string>& assignments);

// Stores `password` (control characters around it removed, as the dialogs
// do) in its salted form and saves.
void SetAdministratorPassword(TSysOption& sysOption, const std::string& password);

// Reads the new password: twice at a terminal without echo (they must
// match), else the first line of standard input. Throws when none came.
std::string ReadNewPassword(std::istream& in, std::ostream& prompt, bool terminal);

// --set-password: a password already set is replaced only by an
// administrator or by whoever types it first (the current one: asked at a
// terminal without echo, else the first line of standard input, before the
// new one). Throws, changing nothing, when the current one is wrong.
void ReplaceAdministratorPassword(TSysOption& sysOption, std::istream& in, std::ostream& prompt, bool terminal,
                                  bool administrator);

} // namespace kestavel
