// Opening files by path, the platform seam. On Windows a path is held as
// UTF-8 and handed to the wide-character functions, so a folder whose name
// lies outside the ANSI code page works; elsewhere a path is its bytes.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace common {

// std::fopen with the path as above; null on failure.
std::FILE* OpenFile(const std::string& path, const char* mode);
// A file's size and last change, to tell whether it changed since a look;
// nullopt when it cannot be asked.
struct FileStamp {
    long long size = 0;
    long long changed = 0; // in the system's own units
    bool operator==(const FileStamp& other) const { return size == other.size && changed == other.changed; }
};
std::optional<FileStamp> FileStampOf(const std::string& path);

// fseek and ftell with 64-bit offsets (a long is 32 bits on Windows).
bool SeekFile(std::FILE* file, long long offset, int whence);
long long TellFile(std::FILE* file);
// Whether something exists at the path.
bool PathExists(const std::string& path);
// Makes the folder (its parent must exist); true when it is there now.
bool MakeFolder(const std::string& path);

#ifdef _WIN32
std::wstring WidePath(const std::string& utf8Path);
std::string Utf8Path(const std::wstring& widePath);
#endif

} // namespace common
