#include "shell/ProgramFolder.h"

#include "common/FilePath.h"
#include "common/ModuleFolder.h"

namespace kestavel {

namespace {

// The Debian package's layout: the programs in /usr/lib/kestavel, the
// service's folder /var/lib/kestavel (its unit names it as KESTAVEL_HOME),
// so that `kestavel --set` run by hand administers the service.
constexpr const char* kPackagedPrograms = "/usr/lib/kestavel/";
constexpr const char* kPackagedService = "/var/lib/kestavel/";

} // namespace

const std::string& ProgramFolder() {
    static const std::string folder = [] {
        std::string home = common::EnvironmentValue("KESTAVEL_HOME");
        if (!home.empty()) return common::WithTrailingSeparator(home);
        const std::string programs = common::ExecutableFolder();
        if (programs == kPackagedPrograms && common::PathExists(std::string(kPackagedService) + "Option.ini"))
            return std::string(kPackagedService);
        return common::DataFolderFor(programs);
    }();
    return folder;
}

} // namespace kestavel
