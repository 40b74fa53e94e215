#include "common/ModuleFolder.h"

#include "common/FilePath.h"

#include <windows.h>

#include <vector>

namespace common {

namespace {
// As UTF-8, whatever the ANSI code page can hold.
std::string FileNameOf(HMODULE module) {
    std::vector<wchar_t> buf(MAX_PATH);
    while (true) {
        const DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return Utf8Path(std::wstring(buf.data(), n));
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}
} // namespace

std::string ExecutableFolder() {
    const std::string path = FileNameOf(nullptr);
    return path.empty() ? std::string(".\\") : FolderOfPath(path);
}

std::string ModuleFolderOf(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return ExecutableFolder();
    const std::string path = FileNameOf(module);
    return path.empty() ? ExecutableFolder() : FolderOfPath(path);
}

long CurrentProcessId() { return static_cast<long>(GetCurrentProcessId()); }

} // namespace common
