#include "shell/SettingsFile.h"

#include "common/ModuleFolder.h"
#include "shell/FolderLock.h"

#include <stdexcept>

namespace kestavel {

void SaveSettingsFile(const std::string& fileName, const std::function<void(common::IniDocument&)>& change) {
    FolderLock lock(common::FolderOfPath(fileName));
    bool readable = true;
    auto ini = common::IniDocument::LoadFile(fileName, &readable);
    // What cannot be read is not replaced: its other keys would be lost.
    if (!readable)
        throw std::runtime_error("Unable to write to " + fileName + ": it cannot be read (its permissions?), so it "
                                 "is left as it is");
    change(ini);
    if (!ini.SaveAtomic(fileName)) throw std::runtime_error("Unable to write to " + fileName);
}

} // namespace kestavel
