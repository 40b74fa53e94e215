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
// A text value of HKLM\Software\Kestavel, as UTF-8; empty when there is none.
std::string InstallationValue(const wchar_t* name) {
    std::vector<wchar_t> buf(1024);
    DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Kestavel", name, RRF_RT_REG_SZ, nullptr, buf.data(), &bytes) !=
        ERROR_SUCCESS)
        return {};
    return Utf8Path(std::wstring(buf.data()));
}

bool SameFolder(const std::string& a, const std::string& b) {
    return CompareStringOrdinal(WidePath(a).c_str(), -1, WidePath(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}
} // namespace

// The installer records both folders; the data folder is taken only for
// the program folder it was recorded with (a copy elsewhere, a PMS's own
// Wardlen.dll, keeps its own folder).
std::string DataFolderFor(const std::string& folder) {
    const std::string programs = InstallationValue(L"ProgramFolder");
    const std::string data = InstallationValue(L"DataFolder");
    if (programs.empty() || data.empty() || !SameFolder(WithTrailingSeparator(programs), folder)) return folder;
    return WithTrailingSeparator(data);
}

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

bool ProcessIsAlive(long processId) {
    if (processId <= 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED; // there, but another user's
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return {};
    return Utf8Path(std::wstring(name, size));
}

} // namespace common
