#include "WardlenSettings.h"

#include "common/IniDocument.h"
#include "common/ModuleFolder.h"
#include "common/TextUtil.h"

namespace wardlen {

namespace {

// The address of a function in this library identifies its module, so the folder is the library's
// own and not that of the program that loaded it.
std::string LibraryFolder() { return common::ModuleFolderOf(reinterpret_cast<const void*>(&LoadLockDatabaseSettings)); }

} // namespace

std::string SettingsFolder() {
    const std::string home = common::EnvironmentValue("WARDLEN_HOME");
    return home.empty() ? common::DataFolderFor(LibraryFolder()) : common::WithTrailingSeparator(home);
}

std::string WorkstationName() {
    const std::string named = common::EnvironmentValue("WARDLEN_WORKSTATION");
    return named.empty() ? common::HostName() : named;
}

LockDatabaseSettings LoadLockDatabaseSettings() {
    constexpr const char* kSection = "LockDatabase";
    const std::string libraryFolder = LibraryFolder();
    const std::string folder = SettingsFolder();

    const auto shipped = common::IniDocument::LoadFile(libraryFolder + "Wardlen.ini");
    const auto ini = common::IniDocument::LoadFile(folder + "Wardlen.ini");

    LockDatabaseSettings s;
    s.engine = common::ToUpperAscii(ini.GetString(kSection, "Engine", "odbc")) == "SQLITE" ? "sqlite" : "odbc";
    // The deployment's password unless the installation names its own; a
    // Wardlen.ini without the key (also the shipped one) still means it.
    s.password = ini.Get(kSection, "Password").value_or(shipped.GetString(kSection, "Password", WARDLEN_SHIPPED_PASSWORD));
    s.driver = ini.GetString(kSection, "Driver", WARDLEN_DEFAULT_DRIVER);
    s.port = ini.GetInteger(kSection, "Port", 0);
    if (s.port < 0 || s.port > 65535) s.port = 0;
    s.strict = common::ToUpperAscii(ini.GetString(kSection, "Encrypt", "")) == "STRICT";
    s.encrypt = s.strict || ini.GetBool(kSection, "Encrypt", true);
    s.trustServerCertificate = ini.GetBool(kSection, "TrustServerCertificate", false);
    s.hostNameInCertificate = ini.GetString(kSection, "HostNameInCertificate", "");
    s.serverCertificate = ini.GetString(kSection, "ServerCertificate", "");
    s.freeTdsServer = ini.GetString(kSection, "FreeTdsServer", "");
    s.dialect = common::ToUpperAscii(ini.GetString(kSection, "Dialect", "tsql")) == "SQLITE" ? "sqlite" : "tsql";
    s.loginTimeout = ini.GetInteger(kSection, "LoginTimeout", 5);
    if (s.loginTimeout < 1) s.loginTimeout = 5;
    s.queryTimeout = ini.GetInteger(kSection, "QueryTimeout", 5);
    if (s.queryTimeout < 1 || s.queryTimeout > 3600) s.queryTimeout = 5;
    const std::string named = ini.GetString(kSection, "Folder", "");
    s.folder = common::WithTrailingSeparator(named.empty() ? folder : named);
    return s;
}

} // namespace wardlen
