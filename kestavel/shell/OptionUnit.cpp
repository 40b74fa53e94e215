/*
 * Moves five lock settings between TOption's fields and one section of an ini file, and maps three
 * of them to numbers. Load replaces the fields, with defaults equal to the header's; names are not
 * checked there, so an unknown one surfaces only as a fallback number.
 */
#include "shell/OptionUnit.h"

#include "common/IniDocument.h"
#include "shell/SettingsFile.h"

#include <array>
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

void TOption::Save() const {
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
