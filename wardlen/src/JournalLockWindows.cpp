/*
 * Holds a journal's lock on Windows as an open file handle with an exclusive lock on one byte.
 */
#include "JournalLock.h"

#include "common/FilePath.h"

#include <windows.h>

namespace wardlen::journal_lock {

std::optional<std::intptr_t> LockExclusively(const std::string& path, bool& busy) {
    busy = false;
    // Sharing everything lets a second opener get past the open, so that LockFileEx refuses it and
    // `busy` can be told.
    HANDLE file = CreateFileW(common::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    OVERLAPPED whole{};
    // The zeroed OVERLAPPED puts the locked byte at offset 0.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        busy = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(file);
        return std::nullopt;
    }
    return reinterpret_cast<std::intptr_t>(file);
}

void Unlock(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

} // namespace wardlen::journal_lock
