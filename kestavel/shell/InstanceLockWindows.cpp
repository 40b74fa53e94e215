/*
 * Opens the lock file shared, so that a second process can open it too, and lets the lock on its
 * first byte decide who came first. The handle stays open for the object's life, since closing it
 * ends the lock.
 */
#include "shell/InstanceLock.h"

#include "common/FilePath.h"

#include <windows.h>

namespace kestavel {

std::unique_ptr<InstanceLock> InstanceLock::TryTake(const std::string& folder) {
    HANDLE file = CreateFileW(common::WidePath(folder + "Kestavel.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unique_ptr<InstanceLock>(new InstanceLock(-1));
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        // Taken before CloseHandle, which may replace the last error.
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
