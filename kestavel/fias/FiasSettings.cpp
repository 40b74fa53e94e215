/*
 * Reads the [Fias] section of Option.ini into a Settings value and checks it on the way. Load
 * takes the mode first and goes on to the other keys only when a link is wanted. A value that
 * fails its check does not throw: it adds a line to faults and the field keeps its default, so one
 * pass can report several bad keys. Settings are fit to run a link only while faults is empty.
 */
#include "fias/FiasSettings.h"

#include "common/CodePage.h"
#include "common/IniDocument.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <cctype>

namespace kestavel::fias {

namespace {

constexpr const char* kSection = "Fias";

// Taking each byte as unsigned char matters: std::tolower is undefined for the negative values a
// plain char may have above 127.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The match is exact, so "usb" and "COM10" both fail. The size test comes first because name[3] is
// read after it.
bool IsEncoderPort(const std::string& name) {
    if (name == "USB") return true;
    return name.size() == 4 && name.compare(0, 3, "COM") == 0 && name[3] >= '1' && name[3] <= '8';
}

// A whole number of `unit` within [low, high], else the default with a fault.
int Bounded(const common::IniDocument& ini, const char* key, int def, int low, int high, const char* unit,
            std::vector<std::string>& faults) {
    // An absent key gives the default silently; a bad one gives the default and a fault.
    // KeepAliveSeconds=0, for one, lies below 1, so 60 is returned and the fault names the range 1
    // to 3600.
    const auto text = ini.Get(kSection, key);
    if (!text) return def;
    const auto value = common::ParseProfileInteger(*text);
    if (!value || *value < low || *value > high) {
        faults.push_back(std::string(key) + "=" + *text + " is not a number of " + unit + " from " +
                         std::to_string(low) + " to " + std::to_string(high));
        return def;
    }
    return *value;
}

int Seconds(const common::IniDocument& ini, const char* key, int def, int low, int high,
            std::vector<std::string>& faults) {
    return Bounded(ini, key, def, low, high, "seconds", faults);
}

} // namespace

// Strips leading zeros but keeps one for a name made only of them: "002" gives "2", "000" gives
// "0", and an empty name stays empty.
std::string WorkstationKey(const std::string& ws) {
    const auto first = ws.find_first_not_of('0');
    return first == std::string::npos ? (ws.empty() ? ws : "0") : ws.substr(first);
}

const char* ModeName(Settings::Mode mode) {
    switch (mode) {
    case Settings::Mode::Server: return "server";
    case Settings::Mode::Client: return "client";
    default: return "off";
    }
}

Settings Settings::Load(const std::string& optionIniPath) {
    const auto ini = common::IniDocument::LoadFile(optionIniPath);
    Settings s;
    const std::string mode = Lower(ini.GetString(kSection, "Mode", "off"));
    if (mode == "server") s.mode = Mode::Server;
    else if (mode == "client") s.mode = Mode::Client;
    else if (mode != "off") s.faults.push_back("Mode=" + mode + " is none of off, server and client");
    // An unknown mode also leaves through here, still Off but with its fault recorded.
    if (s.mode == Mode::Off) return s;

    const auto port = ini.Get(kSection, "Port");
    // Port 0 passes for a server but not for a client, which needs a port to connect to.
    const auto portNumber = port ? common::ParseProfileInteger(*port) : std::nullopt;
    if (!port) s.faults.push_back("no Port is set");
    else if (!portNumber || *portNumber < (s.mode == Mode::Server ? 0 : 1) || *portNumber > 65535)
        s.faults.push_back("Port=" + *port + " is not a TCP port");
    else s.port = *portNumber;

    s.host = ini.GetString(kSection, "Host", "");
    if (s.mode == Mode::Client && s.host.empty()) s.faults.push_back("no Host is set for the client link");

    for (int kc = 1; kc <= kMaxEncoders; ++kc) {
        const auto name = ini.Get(kSection, "Encoder" + std::to_string(kc));
        if (!name) continue;
        if (!IsEncoderPort(*name)) s.faults.push_back("Encoder" + std::to_string(kc) + "=" + *name +
                                                      " is not an encoder port (USB, COM1 to COM8)");
        else s.encoders[kc] = *name;
    }

    // "workstation" has 11 letters, so a key must be longer to name one. "Workstation02" leaves
    // "02", stored under "2"; a later key for the same workstation replaces the earlier.
    for (const std::string& key : ini.Keys(kSection)) {
        if (key.size() <= 11 || Lower(key.substr(0, 11)) != "workstation") continue;
        const std::string name = ini.GetString(kSection, key, "");
        if (!IsEncoderPort(name)) s.faults.push_back(key + "=" + name + " is not an encoder port (USB, COM1 to COM8)");
        else s.workstations[WorkstationKey(key.substr(11))] = name;
    }

    s.encoding = ini.GetString(kSection, "Encoding", "");
    if (!s.encoding.empty()) {
        // STX, ETX and "|" must be the bytes they are in ASCII.
        if (!common::CodePage(s.encoding).KnownAndAsciiCompatible())
            s.faults.push_back("Encoding=" + s.encoding +
                               " is not a character set this system knows that keeps ASCII as it is");
    }

    s.keepAliveSeconds = Seconds(ini, "KeepAliveSeconds", 60, 1, 3600, s.faults);
    s.linkTimeoutSeconds = Seconds(ini, "LinkTimeoutSeconds", 180, 1, 36000, s.faults);
    s.nextCardSeconds = Seconds(ini, "NextCardSeconds", 60, 1, 3600, s.faults);
    s.reconnectMaxSeconds = Seconds(ini, "ReconnectMaxSeconds", 60, 1, 3600, s.faults);
    s.maxLinks = Bounded(ini, "MaxLinks", 8, 1, 64, "links", s.faults);
    return s;
}

} // namespace kestavel::fias
