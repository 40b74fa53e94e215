#include "shell/OptionUnit.h"

#include "common/IniDocument.h"
#include "shell/SettingsFile.h"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>
#include <string_view>

namespace kestavel {

namespace {
constexpr const char* kSection = "DoorlockOption";
} // namespace

void TOption::Load() {
    const auto ini = common::IniDocument::LoadFile(FileName);
    PortName = ini.GetString(kSection, "PortName", "COM1");
    SoftwareName = ini.GetString(kSection, "SoftwareName", "KPA");
    VersionName = ini.GetString(kSection, "VersionName", "V91");
    Server = ini.GetString(kSection, "Server", "(local)");
    CommonGate = ini.GetString(kSection, "CommonGate", "0000");
}

std::string TOption::Unfit() const {
    const std::pair<const char*, const std::string*> values[] = {{"PortName", &PortName},
                                                                 {"SoftwareName", &SoftwareName},
                                                                 {"VersionName", &VersionName},
                                                                 {"Server", &Server},
                                                                 {"CommonGate", &CommonGate}};
    for (const auto& [key, value] : values)
        if (value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return std::string(key) + " holds a line break or a NUL character; nothing was changed";
    // A server's name never holds these; in a connection text they would end or add attributes.
    if (Server.find_first_of(";{}") != std::string::npos)
        return "Server must be a server's name (HOST, HOST\\INSTANCE or (local)), without ; { or }, not \"" + Server + "\"";
    return {};
}

void TOption::Save() const {
    if (const std::string why = Unfit(); !why.empty()) throw std::invalid_argument(why);
    SaveSettingsFile(FileName, [this](common::IniDocument& ini) {
        ini.Set(kSection, "PortName", PortName);
        ini.Set(kSection, "SoftwareName", SoftwareName);
        ini.Set(kSection, "VersionName", VersionName);
        ini.Set(kSection, "Server", Server);
        ini.Set(kSection, "CommonGate", CommonGate);
    });
}

int TOption::PortNo() const {
    static constexpr std::array<std::string_view, 9> names = {"USB",  "COM1", "COM2", "COM3", "COM4",
                                                              "COM5", "COM6", "COM7", "COM8"};
    // The index is the answer, so the table's order matters: "COM3" sits at 3. Case counts: "com3"
    // gives -1.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (PortName == names[i]) return static_cast<int>(i);
    return -1;
}

int TOption::SoftwareType() const {
    static constexpr std::array<std::string_view, 10> names = {"KPA", "RLE",    "RLE-B", "WQO",   "VZU",
                                                               "RLE-MB", "DYI", "DYI-B", "DYI-N", "DYI-C"};
    // Shifted by one because 0 means unknown: "RLE-B" at index 2 gives 3.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (SoftwareName == names[i]) return static_cast<int>(i) + 1;
    return 0;
}

// The default "V91" is not "V9", so it gives 8.
int TOption::VersionNo() const { return VersionName == "V9" ? 9 : 8; }

} // namespace kestavel
