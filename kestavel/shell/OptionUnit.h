// Lock settings: section DoorlockOption of Option.ini.
#pragma once

#include <string>

namespace kestavel {

class TOption {
public:
    explicit TOption(std::string fileName) : FileName(std::move(fileName)) {}

    void Load();
    // Throws std::runtime_error("Unable to write to <FileName>") and leaves the file as it was;
    // std::invalid_argument (Unfit's reason) before anything is written.
    void Save() const;
    // Why a value cannot be saved as it stands (a line break or NUL would
    // end the line and start keys or sections of its own; Server goes into
    // the lock database's connection text), or empty.
    std::string Unfit() const;

    // 0 for "USB", 1..8 for "COM1".."COM8", -1 for any other name.
    int PortNo() const;
    // 1..10 for the edition codes of the table, 0 for any other code.
    int SoftwareType() const;
    // 9 for exactly "V9", otherwise 8.
    int VersionNo() const;

    std::string FileName;
    std::string PortName = "COM1";
    std::string SoftwareName = "KPA";
    std::string VersionName = "V91";
    std::string Server = "(local)";
    std::string CommonGate = "0000";
};

} // namespace kestavel
