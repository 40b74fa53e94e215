#include "JournalLock.h"

#include "common/FilePath.h"

#include <windows.h>

namespace wardlen {

struct JournalLock::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

std::unique_ptr<JournalLock> JournalLock::TryTake(const std::string& path, bool* busy) {
    if (busy) *busy = false;
    HANDLE file = CreateFileW(common::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        if (busy) *busy = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(file);
        return nullptr;
    }
    std::unique_ptr<JournalLock> lock(new JournalLock);
    lock->handle_ = std::make_unique<Handle>();
    lock->handle_->file = file;
    return lock;
}

JournalLock::~JournalLock() {
    if (handle_ && handle_->file != INVALID_HANDLE_VALUE) CloseHandle(handle_->file); // closing lets the lock go
}

} // namespace wardlen
