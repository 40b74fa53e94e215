#include "shell/InstanceLock.h"

#include "common/FilePath.h"

#include <windows.h>
#include <sddl.h>

namespace kestavel {

namespace {

// Its owner (the account that runs Kestavel), the system and the
// administrators alone may open the lock file: whoever could merely read it
// could also lock it, and a next start would then settle nothing.
constexpr const wchar_t* kLockFileRights = L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)";

} // namespace

std::unique_ptr<InstanceLock> InstanceLock::TryTake(const std::string& folder) {
    PSECURITY_DESCRIPTOR rights = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockFileRights, SDDL_REVISION_1, &rights, nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, rights, FALSE};
    HANDLE file = CreateFileW(common::WidePath(folder + "Kestavel.lock").c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, rights ? &attributes : nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // One left by an older version keeps the rights it inherited: narrowed as well, where it may be.
    if (file != INVALID_HANDLE_VALUE && rights && GetLastError() == ERROR_ALREADY_EXISTS)
        SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, rights);
    if (rights) LocalFree(rights);
    if (file == INVALID_HANDLE_VALUE) return std::unique_ptr<InstanceLock>(new InstanceLock(-1));
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(file);
        if (held) return nullptr;
        return std::unique_ptr<InstanceLock>(new InstanceLock(-1));
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(reinterpret_cast<std::intptr_t>(file)));
}

InstanceLock::~InstanceLock() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_)); // and the lock with it
}

} // namespace kestavel
