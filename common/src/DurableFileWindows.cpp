/*
 * Does the file changes and the folder listing through the Windows API, taking paths in UTF-8 and
 * widening them with WidePath. A replacement is written and flushed under a temporary name and
 * then moved over the target with write-through, which takes the place of a separate folder flush.
 * Functions with an `error` argument report the failed step through Fail with the system's error
 * number. The line appenders share AppendOneWrite, which makes one write for each line.
 */
#include "common/DurableFile.h"

#include "common/FilePath.h"

#include <algorithm>
#include <windows.h>

namespace common {

namespace {

// Call it straight after the failed step: a Windows call in between may change the number
// GetLastError returns. The false it returns lets a step be written as `step || Fail(...)`.
bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what + " (error " + std::to_string(GetLastError()) + ")";
    return false;
}

// Every byte, in pieces a DWORD can count.
bool WriteAll(HANDLE file, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD n = 0;
        // At most 1 MiB at a time, so the count fits a DWORD for any length: 2.5 MiB takes three
        // writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
        if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr) || n == 0) return false;
        written += n;
    }
    return true;
}

} // namespace

bool ReplaceFileDurably(const std::string& path, std::string_view bytes, std::string* error) {
    // Beside the target, so the move stays on one volume; the process number keeps two programs
    // apart.
    const std::wstring temp = WidePath(path + ".tmp" + std::to_string(GetCurrentProcessId()));
    // CREATE_ALWAYS empties a file of that name left from before. The share mode 0 keeps others
    // from opening it while it is written.
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(error, "its temporary file cannot be created");
    bool ok = WriteAll(file, bytes) || Fail(error, "its temporary file cannot be written");
    if (ok && !FlushFileBuffers(file)) ok = Fail(error, "its temporary file cannot be flushed");
    // Must come before the move and the delete below: the handle shares nothing, so both would
    // fail while it is open.
    CloseHandle(file);
    // MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
    if (ok && !MoveFileExW(temp.c_str(), WidePath(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ok = Fail(error, "its temporary file cannot be renamed into place");
    // The target is untouched when a step fails, so only the temporary file needs clearing away.
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}

bool RemoveFileDurably(const std::string& path, std::string* error) {
    // A file already gone counts as removed; a missing folder gives another error code and counts
    // as a failure.
    if (DeleteFileW(WidePath(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    return Fail(error, "it cannot be removed");
}

bool RenameFileDurably(const std::string& from, const std::string& to, std::string* error) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` already exists.
    if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    return Fail(error, "it cannot be renamed");
}

bool AppendToFile(const std::string& path, std::string_view bytes, bool flush, std::string* error) {
    // FILE_APPEND_DATA without general write access makes the system put each write at the end.
    // OPEN_EXISTING makes a missing file an error, and sharing for reading only keeps a second
    // writer out meanwhile.
    HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(error, "it cannot be opened");
    bool ok = WriteAll(file, bytes) || Fail(error, "it cannot be written");
    if (ok && flush && !FlushFileBuffers(file)) ok = Fail(error, "it cannot be flushed");
    CloseHandle(file);
    return ok;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(WidePath(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

namespace {
bool AppendOneWrite(const std::string& path, std::string_view line, bool flush) {
    // Sharing for writing lets several programs have the same log open at once, and OPEN_ALWAYS
    // creates it when it is missing.
    HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    // A line only partly written is a failure; a second write for the rest could land after
    // another program's line.
    bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &n, nullptr) && n == line.size();
    // Flush and close stand before `&& ok`, so both still run after a failed write.
    if (flush) ok = FlushFileBuffers(file) && ok;
    return CloseHandle(file) && ok;
}
} // namespace

bool AppendLineDurably(const std::string& path, const std::string& line) { return AppendOneWrite(path, line, true); }

bool AppendLine(const std::string& path, std::string_view line) { return AppendOneWrite(path, line, false); }

// The names are returned in UTF-8 and without the folder. Windows compares them without regard to
// case, so a prefix "log" also finds "LOG1".
std::vector<std::string> FileNamesIn(const std::string& folder, std::string_view prefix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    // The system filters by the prefix: the other names are never returned.
    HANDLE search = FindFirstFileW(WidePath((folder.empty() ? std::string(".") : folder) + "\\" + std::string(prefix) + "*").c_str(),
                                   &found);
    // No match and an unreadable folder both end here, with an empty list.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(Utf8Path(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

} // namespace common
