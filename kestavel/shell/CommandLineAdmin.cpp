/*
 * Does the work of the administration options: prints the settings in force, changes settings
 * given as KEY=VALUE and replaces the administrator password. It also lists the unusable numbers
 * of [SysOption], which the service logs when it starts. Refusals are thrown as exceptions with a
 * readable reason, which main prints before it ends with status 1. Changes are checked first and
 * saved last, so a refused argument or password leaves the file as it was. A new password passes
 * from ReplaceAdministratorPassword through ReadNewPassword to SetAdministratorPassword, which
 * alone stores it.
 */
#include "shell/CommandLineAdmin.h"

#include "common/CodePage.h"
#include "common/FilePath.h"
#include "common/IniDocument.h"
#include "common/ModuleFolder.h"
#include "common/TextUtil.h"
#include "fias/FiasSettings.h"
#include "shell/ClientAllowList.h"
#include "shell/Console.h"
#include "shell/OptionUnit.h"
#include "shell/PasswordThrottle.h"
#include "shell/SettingsFile.h"
#include "shell/SysOptionUnit.h"

#include <array>
#include <optional>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string_view>

namespace kestavel {

namespace {

// The editions a lock session starts with; the DYI editions of the options
// dialog's list are refused by the lock library (00000057), so never saved here.
constexpr std::array<std::string_view, 6> kSoftwareNames = {"KPA", "RLE", "RLE-B", "WQO", "VZU", "RLE-MB"};

// The entry of the dialog's drop-down list that `value` names, without regard to case.
template <std::size_t N>
std::string ListEntry(const std::array<std::string_view, N>& entries, const std::string& key, const std::string& value) {
    // The list's own spelling is returned, not the caller's, so "rle-b" is saved as "RLE-B".
    for (const auto entry : entries)
        if (common::EqualsNoCase(entry, value)) return std::string(entry);
    // Reached only when nothing matched: the refusal spells out the whole list, so the user need
    // not look it up.
    std::string allowed;
    for (const auto entry : entries) allowed += (allowed.empty() ? "" : ", ") + std::string(entry);
    throw std::invalid_argument(key + " must be one of " + allowed + ", not \"" + value + "\"");
}

// Throws only when the input ends before anything could be read. An empty line is returned as it
// is, and a last line without its line break still counts.
std::string ReadLine(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error("no password was given on standard input");
    // Input with CRLF line ends leaves a "\r" after getline, which is no part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace

namespace {

// Whether the text a key holds did not give the value in force.
bool UnusableNumber(const std::string& raw, int value) {
    // The text is unusable only if it differs from the value in force both as text and as a
    // number. Text that parses to nothing compares unequal to any int, so it counts as unusable;
    // so does 70000 when the default port was taken instead.
    return std::to_string(value) != raw && common::ParseProfileInteger(raw) != value;
}

} // namespace

// Sets the raw text of the file against what TSysOption made of it, so the limits of each key stay
// in TSysOption::Load and are not repeated here. An absent key is not reported, since its default
// is no surprise.
std::vector<std::string> UnusableSystemSettings(const std::string& fileName) {
    const auto ini = common::IniDocument::LoadFile(fileName);
    TSysOption sys(fileName);
    sys.Load();
    std::vector<std::string> unusable;
    // A number is checked only if it is listed here; ShowSettings has its own calls, so a new
    // numeric key must be added in both places.
    const std::pair<const char*, int> numbers[] = {{"DoorlockPortNo", sys.DoorlockPortNo},
                                                   {"IdleTimeoutSeconds", sys.IdleTimeoutSeconds},
                                                   {"KeepLogDays", sys.KeepLogDays},
                                                   {"MaxConnections", sys.MaxConnections}};
    for (const auto& [key, value] : numbers)
        if (const auto raw = ini.Get("SysOption", key); raw && UnusableNumber(*raw, value))
            unusable.push_back(std::string(key) + "=" + *raw + " (" + std::to_string(value) + " is used)");
    return unusable;
}

void ShowSettings(const std::string& fileName, std::ostream& out) {
    // The three checks come before any output: without them a file that is missing, unreadable or
    // in the wrong format could pass for one that merely leaves everything at its default.
    if (!common::PathExists(fileName)) throw std::runtime_error("there is no " + fileName + " (the defaults apply)");
    bool readable = true;
    const auto ini = common::IniDocument::LoadFile(fileName, &readable);
    if (!readable) throw std::runtime_error(fileName + " cannot be read (its permissions?)");
    if (!ini.HasSection("DoorlockOption"))
        throw std::runtime_error(fileName + " holds no [DoorlockOption] section: it is empty, not an INI file, or "
                                            "UTF-16 without a byte-order mark");
    TOption option(fileName);
    option.Load();
    TSysOption sys(fileName);
    sys.Load();
    // The source is judged by whether the key is in the file, not by its value: a key that spells
    // out the default is still marked Option.ini.
    auto line = [&](const char* section, const char* key, const std::string& value) {
        out << key << "=" << value << "    ; " << (ini.Get(section, key) ? "Option.ini" : "default") << "\n";
    };
    line("DoorlockOption", "PortName", option.PortName);
    line("DoorlockOption", "SoftwareName", option.SoftwareName);
    line("DoorlockOption", "VersionName", option.VersionName);
    line("DoorlockOption", "Server", option.Server);
    line("DoorlockOption", "CommonGate", option.CommonGate);
    // A number the file gives but that was not usable: its default was taken, and said so.
    auto number = [&](const char* section, const char* key, int value) {
        // Prints the value in force either way. With an unusable text the key is present, so
        // line() would name Option.ini as the source; this branch names the default and quotes the
        // rejected text.
        const auto raw = ini.Get(section, key);
        if (raw && UnusableNumber(*raw, value))
            out << key << "=" << value << "    ; default: Option.ini's value \"" << *raw << "\" is not usable\n";
        else
            line(section, key, std::to_string(value));
    };
    number("SysOption", "DoorlockPortNo", sys.DoorlockPortNo);
    line("SysOption", "AllowedClients", sys.AllowedClients);
    number("SysOption", "IdleTimeoutSeconds", sys.IdleTimeoutSeconds);
    number("SysOption", "KeepLogDays", sys.KeepLogDays);
    number("SysOption", "MaxConnections", sys.MaxConnections);
    number("DoorlockOption", "DelayMinutes", sys.DelayMinutes);
    number("DoorlockOption", "DelayMinutes2", sys.DelayMinutes2);
    line("DoorlockOption", "UseNativeDoorlockDb", sys.UseNativeDoorlockDb ? "1" : "0");
    line("DoorlockOption", "SaveDoorlockRecord", sys.SaveDoorlockRecord ? "1" : "0");
    // Written without line(), which would print the value: only whether a password is set may
    // appear.
    out << "Password=" << (sys.HasPassword() ? "(set, not shown)" : "(none: the first administration asks for one)")
        << "    ; " << (sys.HasPassword() ? "Option.ini" : "default") << "\n";

    // The FIAS link: its mode, and what it would run with.
    const auto fias = fias::Settings::Load(fileName);
    auto fiasLine = [&](const std::string& key, const std::string& value) {
        out << "[Fias] " << key << "=" << value << "    ; " << (ini.Get("Fias", key) ? "Option.ini" : "default") << "\n";
    };
    fiasLine("Mode", fias::ModeName(fias.mode));
    // With the mode off, Load returned before reading the other keys, so there is nothing more to
    // show than defaults.
    if (fias.mode != fias::Settings::Mode::Off) {
        fiasLine("Port", std::to_string(fias.port));
        if (fias.mode == fias::Settings::Mode::Client) fiasLine("Host", fias.host);
        for (const auto& [kc, port] : fias.encoders) fiasLine("Encoder" + std::to_string(kc), port);
        if (!fias.encoders.count(1)) out << "[Fias] Encoder1=" << option.PortName << "    ; PortName\n";
        for (const auto& [ws, port] : fias.workstations) fiasLine("Workstation" + ws, port);
        // An empty encoding stands for the system code page, so that page's name is shown instead
        // of a blank.
        fiasLine("Encoding", fias.encoding.empty() ? common::CodePage::System().Name() : fias.encoding);
        fiasLine("KeepAliveSeconds", std::to_string(fias.keepAliveSeconds));
        fiasLine("LinkTimeoutSeconds", std::to_string(fias.linkTimeoutSeconds));
        fiasLine("NextCardSeconds", std::to_string(fias.nextCardSeconds));
        if (fias.mode == fias::Settings::Mode::Client)
            fiasLine("ReconnectMaxSeconds", std::to_string(fias.reconnectMaxSeconds));
    }
    // Outside the mode test on purpose: an unknown Mode leaves the link off, and its fault must
    // still be shown.
    for (const auto& fault : fias.faults) out << "; [Fias] " << fault << ": the FIAS link does not start\n";

    // The lock library's settings beside Option.ini, as the service's own
    // folder holds them (WARDLEN_HOME); the password never shown.
    const std::string wardlenIni = common::FolderOfPath(fileName) + "Wardlen.ini";
    const auto wardlen = common::IniDocument::LoadFile(wardlenIni);
    // This ends the function, so output that does not depend on Wardlen.ini has to come before it.
    if (!wardlen.HasSection("LockDatabase")) {
        out << "; no [LockDatabase] in " << wardlenIni << ": the lock library's shipped settings apply\n";
        return;
    }
    // The keys are listed as the file has them, without a fixed list. The name is compared without
    // regard to case, so that "PASSWORD" is masked as well.
    for (const auto& key : wardlen.Keys("LockDatabase"))
        out << "[LockDatabase] " << key << "="
            << (common::EqualsNoCase(key, "Password") ? std::string("(set, not shown)")
                                                      : wardlen.GetString("LockDatabase", key, ""))
            << "    ; Wardlen.ini\n";
}

// Works in two steps: the loop checks the assignments and collects them in a copy and a list, then
// the saving begins. An assignment refused in the loop therefore undoes the ones before it too:
// with PortName=USB and then MaxConnections=0, the port is not saved either. If a lock setting is
// given twice, the last one holds.
void SetLockSettings(TOption& option, const std::vector<std::string>& assignments) {
    TOption changed = option;
    // [SysOption] keys, each checked as the service reads it.
    std::vector<std::pair<std::string, std::string>> system;
    // Returns the parsed number written out again, so the file gets its plain decimal form rather
    // than the text as typed.
    const auto number = [](const std::string& key, const std::string& value, int low, int high) {
        const auto n = common::ParseProfileInteger(value);
        if (!n || *n < low || *n > high)
            throw std::invalid_argument(key + " must be a number from " + std::to_string(low) + " to " +
                                        std::to_string(high) + ", not \"" + value + "\"");
        return std::to_string(*n);
    };
    for (const auto& assignment : assignments) {
        // Only the first "=" divides, so a value may hold more of them: "VersionName=a=b" gives
        // the key VersionName and the value "a=b".
        const auto equals = assignment.find('=');
        if (equals == std::string::npos) throw std::invalid_argument("expected KEY=VALUE, not \"" + assignment + "\"");
        const std::string key = assignment.substr(0, equals);
        const std::string value = common::TrimControl(assignment.substr(equals + 1));
        if (common::EqualsNoCase(key, "PortName")) {
            static constexpr std::array<std::string_view, 9> ports = {"USB",  "COM1", "COM2", "COM3", "COM4",
                                                                      "COM5", "COM6", "COM7", "COM8"};
            changed.PortName = ListEntry(ports, "PortName", value);
        } else if (common::EqualsNoCase(key, "SoftwareName")) {
            changed.SoftwareName = ListEntry(kSoftwareNames, "SoftwareName", value);
        } else if (common::EqualsNoCase(key, "VersionName")) {
            changed.VersionName = value;
        } else if (common::EqualsNoCase(key, "Server")) {
            changed.Server = value; // TOption::Save refuses what is not a server's name
        } else if (common::EqualsNoCase(key, "CommonGate")) {
            changed.CommonGate = value;
        } else if (common::EqualsNoCase(key, "DoorlockPortNo")) {
            system.emplace_back("DoorlockPortNo", number("DoorlockPortNo", value, 1, 65535));
        } else if (common::EqualsNoCase(key, "MaxConnections")) {
            system.emplace_back("MaxConnections", number("MaxConnections", value, 1, TSysOption::kMostConnections));
        } else if (common::EqualsNoCase(key, "AllowedClients")) {
            // Parse does not throw on a bad entry but collects it, so Invalid() must be asked. One
            // bad entry refuses the whole list, since saving the rest would silently leave out a
            // host the user meant to admit.
            const auto allowed = ClientAllowList::Parse(value);
            if (value.empty() || !allowed.Invalid().empty())
                throw std::invalid_argument("AllowedClients must be IPv4 addresses and ranges (a.b.c.d, a.b.c.d/n) "
                                            "separated by \",\", not \"" + value + "\"");
            system.emplace_back("AllowedClients", value);
        } else {
            throw std::invalid_argument("\"" + key +
                                        "\" is not a setting --set takes (PortName, SoftwareName, VersionName, Server, "
                                        "CommonGate, DoorlockPortNo, AllowedClients, MaxConnections); the others are "
                                        "edited in Option.ini itself");
        }
    }
    // Save comes before the assignment and the [SysOption] write: if it throws, the caller's
    // option keeps its old values and the keys in system are not written.
    changed.Save();
    option = changed;
    if (!system.empty())
        SaveSettingsFile(option.FileName, [&system](common::IniDocument& ini) {
            for (const auto& [key, value] : system) ini.Set("SysOption", key, value);
        });
}

void SetAdministratorPassword(TSysOption& sysOption, const std::string& password) {
    // ReplaceAdministratorPassword trims the current password in the same way before comparing;
    // the two must stay alike, or a password stored here might not match later.
    const std::string trimmed = common::TrimControl(password);
    // From the command line an empty password is a slip (Enter twice), not a choice.
    if (trimmed.empty()) throw std::invalid_argument("the password is empty; nothing was changed");
    // The length is counted in characters, not bytes, so the text is decoded from the system code
    // page first. In a two-byte code page three Chinese characters take six bytes but count as
    // three.
    if (common::CodePage::System().ToUnicode(trimmed).size() < static_cast<std::size_t>(kShortestPassword))
        throw std::invalid_argument("the password is shorter than " + std::to_string(kShortestPassword) +
                                    " characters; nothing was changed");
    sysOption.SetPassword(trimmed);
    sysOption.Save();
}

// Without a terminal a single line is taken, with no prompt and no repeat, so that a script can
// pipe the password in. At a terminal it is asked twice, because a typing slip cannot be seen.
std::string ReadNewPassword(std::istream& in, std::ostream& prompt, bool terminal) {
    if (!terminal) return ReadLine(in);
    // Lives until the function returns, so it covers both answers.
    NoEcho quiet;
    prompt << "New administrator password: " << std::flush;
    const std::string first = ReadLine(in);
    prompt << "\nThe same again: " << std::flush;
    const std::string second = ReadLine(in);
    // The user's own Enter is not shown while echo is off, so the line is ended here.
    prompt << "\n";
    if (first != second) throw std::runtime_error("the two passwords differ; nothing was changed");
    return first;
}

} // namespace kestavel

namespace kestavel {

// The current password is asked for only when one is set and the caller is not an administrator.
// Piped input must follow that order: the current password on the first line and the new one on
// the second, or the new one alone when no current one is needed.
void ReplaceAdministratorPassword(TSysOption& sysOption, std::istream& in, std::ostream& prompt, bool terminal,
                                  bool administrator) {
    if (sysOption.HasPassword() && !administrator) {
        std::string current;
        {
            // Optional because echo is to be turned off only at a terminal. The enclosing block
            // ends it before ReadNewPassword creates its own, so the two never overlap.
            std::optional<NoEcho> quiet;
            if (terminal) {
                quiet.emplace();
                prompt << "Current administrator password: " << std::flush;
            }
            current = ReadLine(in);
            if (terminal) prompt << "\n";
        }
        // Checked before the new password is read, so a wrong answer stops here without asking for
        // more.
        if (!sysOption.PasswordMatches(common::TrimControl(current)))
            throw std::runtime_error("the current administrator password is not that; nothing was changed "
                                     "(an administrator may set a new one without it)");
    }
    // The new password is read in full, and its repeat compared, before anything in sysOption
    // changes.
    SetAdministratorPassword(sysOption, ReadNewPassword(in, prompt, terminal));
}

} // namespace kestavel
