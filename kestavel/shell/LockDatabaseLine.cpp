#include "shell/LockDatabaseLine.h"

#include "common/IniDocument.h"
#include "common/ModuleFolder.h"
#include "common/TextUtil.h"

namespace kestavel {

std::string LockLibrarySettingsFolder() {
    const std::string home = common::EnvironmentValue("WARDLEN_HOME");
    if (!home.empty()) return common::WithTrailingSeparator(home);
    return common::DataFolderFor(common::ExecutableFolder());
}

std::string LockDatabaseLine(const std::string& settingsFolder, const std::string& server) {
    const std::string file = settingsFolder + "Wardlen.ini";
    const auto ini = common::IniDocument::LoadFile(file);
    if (!ini.HasSection("LockDatabase"))
        return "Lock database: server " + server + ", as the lock library's shipped Wardlen.ini says (" + file +
               " has no [LockDatabase])";
    const std::string engine = ini.GetString("LockDatabase", "Engine", "odbc");
    if (common::EqualsNoCase(engine, "sqlite"))
        return "Lock database: a SIMULATED installation (Engine=sqlite in " + file +
               "): the cards issued here open no hotel's locks; a hotel's lock database is named there with "
               "Engine=odbc";
    const std::string section = ini.GetString("LockDatabase", "FreeTdsServer", "");
    const std::string port = ini.GetString("LockDatabase", "Port", "");
    return "Lock database: server " + (section.empty() ? server + (port.empty() ? "" : ", port " + port)
                                                       : "of the freetds.conf section " + section) +
           ", driver " + ini.GetString("LockDatabase", "Driver", "(the shipped one)") + ", as " + file + " says";
}

} // namespace kestavel
