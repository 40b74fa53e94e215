#include "common/ModuleFolder.h"

#include <windows.h>

namespace common {

namespace {
std::string FileNameOf(HMODULE module) {
    char buf[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(module, buf, sizeof buf);
    return n == 0 || n >= sizeof buf ? std::string() : std::string(buf, n);
}
} // namespace

std::string ExecutableFolder() {
    const std::string path = FileNameOf(nullptr);
    return path.empty() ? std::string(".\\") : FolderOfPath(path);
}

std::string ModuleFolderOf(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return ExecutableFolder();
    const std::string path = FileNameOf(module);
    return path.empty() ? ExecutableFolder() : FolderOfPath(path);
}

} // namespace common
