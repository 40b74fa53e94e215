#include "shell/ProgramFolder.h"

#include "common/ModuleFolder.h"

namespace kestavel {

const std::string& ProgramFolder() {
    static const std::string folder = [] {
        std::string home = common::EnvironmentValue("KESTAVEL_HOME");
        return home.empty() ? common::DataFolderFor(common::ExecutableFolder()) : common::WithTrailingSeparator(home);
    }();
    return folder;
}

} // namespace kestavel
