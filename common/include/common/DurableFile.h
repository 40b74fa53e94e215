// Files whose every change must be on the disk before the caller goes on:
// a journal that recovery will trust. The platform seam: DurableFilePosix.cpp,
// DurableFileWindows.cpp. Paths are UTF-8 (the bytes elsewhere).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Replaces the file with `bytes` in one step: a temporary file beside it is
// written and flushed, renamed over it, and the folder flushed. False (and
// the old file left whole) when any of those fails: a full disk, a folder
// that cannot be written or flushed. `error` says which step failed.
bool ReplaceFileDurably(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Removes the file and flushes its folder; true when it is gone (or never was).
bool RemoveFileDurably(const std::string& path, std::string* error = nullptr);

// Renames a file within its folder, flushed; false when it cannot.
bool RenameFileDurably(const std::string& from, const std::string& to, std::string* error = nullptr);

// Appends `bytes` to a file that exists, flushed to the disk before it
// returns when `flush` says so (a file's own data: no folder to flush);
// false when it cannot. The bytes may be torn by a crash during the call.
bool AppendToFile(const std::string& path, std::string_view bytes, bool flush, std::string* error = nullptr);

// Removes the file, not flushed: a crash may bring it back.
bool RemoveFile(const std::string& path);

// Appends one line (its end of line included) in one write, so lines of two
// processes never interleave; the file is made when missing (its owner and
// group only). False when it cannot. AppendLine leaves the flush to the system.
bool AppendLineDurably(const std::string& path, const std::string& line);
bool AppendLine(const std::string& path, std::string_view line);

// The whole file; nullopt when it does not exist or cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// What the file holds from byte `offset` on (empty when it is shorter).
std::optional<std::string> ReadFileFrom(const std::string& path, long long offset);
// The file's size in bytes (from the folder, the file not opened); 0 when it does not exist.
long long FileSizeOf(const std::string& path);

// The names (not paths) of the regular files in a folder whose names begin
// with `prefix`; empty when it cannot be listed. Other names are passed over
// before anything is asked of their files (a folder of ten years' day logs).
std::vector<std::string> FileNamesIn(const std::string& folder, std::string_view prefix = {});

} // namespace common
