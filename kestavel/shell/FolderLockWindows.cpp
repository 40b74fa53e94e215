#include "shell/FolderLock.h"

#include "common/FilePath.h"

#include <cwctype>
#include <windows.h>

namespace kestavel {

namespace {
// A folder's lock is a mutex named after its full path, the same for every
// spelling of it (case, slashes); a name may hold no backslash.
std::wstring MutexName(const std::string& folder) {
    std::wstring path = common::WidePath(folder);
    wchar_t full[4096];
    const DWORD n = GetFullPathNameW(path.c_str(), 4096, full, nullptr);
    if (n > 0 && n < 4096) path.assign(full, n);
    for (auto& c : path) c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
    while (!path.empty() && path.back() == L'/') path.pop_back();
    return L"Local\\Kestavel.FolderLock." + path;
}
} // namespace

FolderLock::FolderLock(const std::string& folder) : mutex_(CreateMutexW(nullptr, FALSE, MutexName(folder).c_str())) {
    // An abandoned lock (its holder ended without releasing it) is ours now.
    if (mutex_) WaitForSingleObject(mutex_, INFINITE);
}

FolderLock::~FolderLock() {
    if (!mutex_) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
}

} // namespace kestavel
