// The FIAS link's settings: section [Fias] of Option.ini.
//   Mode      off (the default), server (listen on Port) or client (connect
//             to the PMS's FIAS server at Host:Port)
//   Encoder<N>  the encoder port (USB, COM1..COM8) that KC N names; without
//             any, KC 1 is the lock settings' PortName
//   Workstation<WS>  the encoder port a record from workstation WS uses
//             when it names no KC
//   Encoding  the link's text encoding; the system code page when not set
//   KeepAliveSeconds, LinkTimeoutSeconds, NextCardSeconds, ReconnectMaxSeconds
//   MaxLinks  server: how many links may be open at once (a PMS keeps one)
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestavel::fias {

struct Settings {
    enum class Mode { Off, Server, Client };
    Mode mode = Mode::Off;
    int port = 0;
    std::string host;
    // KC number -> encoder port name, as given.
    std::map<int, std::string> encoders;
    // WS (as WorkstationKey makes it) -> encoder port name, for records that name no KC.
    std::map<std::string, std::string> workstations;
    std::string encoding; // empty: the system code page
    // An LS goes out after this long without a record sent.
    int keepAliveSeconds = 60;
    // A link that brings nothing for this long is dropped.
    int linkTimeoutSeconds = 180;
    // How long a K# above 1 waits for the next blank card to be laid on.
    int nextCardSeconds = 60;
    // The longest wait between two tries of a client link.
    int reconnectMaxSeconds = 60;
    // Server: links open at once; one more is refused at once.
    int maxLinks = 8;

    // Why the settings cannot run a link (one line each); empty when they can.
    std::vector<std::string> faults;

    // Reads [Fias]; a section that is absent or says Mode=off gives Mode::Off.
    static Settings Load(const std::string& optionIniPath);
};

constexpr int kMaxEncoders = 99;

// A workstation's name as it is looked up: "2", "02" and "002" name one.
std::string WorkstationKey(const std::string& ws);

const char* ModeName(Settings::Mode mode);

} // namespace kestavel::fias
