/*
 * Gives the file calls their Windows form. Paths are held in UTF-8 and widened by WidePath just
 * before each system call, and Utf8Path brings names from the system back.
 */
#include "common/FilePath.h"

#include <windows.h>

namespace common {

std::wstring WidePath(const std::string& utf8Path) {
    if (utf8Path.empty()) return {};
    // The first call, without a buffer, only returns the length needed; the second fills it. As
    // the size is passed in, no closing zero is counted. An empty path is answered above because
    // the function treats a length of 0 as an error.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8Path.data(), static_cast<int>(utf8Path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8Path.data(), static_cast<int>(utf8Path.size()), wide.data(), n);
    return wide;
}

std::string Utf8Path(const std::wstring& widePath) {
    if (widePath.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, widePath.data(), static_cast<int>(widePath.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, widePath.data(), static_cast<int>(widePath.size()), utf8.data(), n, nullptr,
                        nullptr);
    return utf8;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    // The mode is plain ASCII, so widening it character by character is enough.
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(WidePath(path).c_str(), wideMode.c_str());
}

bool MakeFolder(const std::string& path) {
    if (CreateDirectoryW(WidePath(path).c_str(), nullptr)) return true;
    // Creation also fails when the folder is already there, and that counts as success; a file of
    // the same name does not.
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A path whose attributes cannot be read for any reason counts as absent.
bool PathExists(const std::string& path) { return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::optional<FileStamp> FileStampOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // Size and time each come as two 32-bit halves: a high half of 1 and a low half of 0 make
    // 4294967296 bytes. The time counts 100-nanosecond steps since 1601, a different scale from
    // the POSIX one, so stamps compare only with stamps made on the same platform.
    return FileStamp{static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow),
                     static_cast<long long>((static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                            data.ftLastWriteTime.dwLowDateTime)};
}

// The 64-bit calls are needed because long has 32 bits on Windows and fseek would stop at 2 GiB.
bool SeekFile(std::FILE* file, long long offset, int whence) { return ::_fseeki64(file, offset, whence) == 0; }

long long TellFile(std::FILE* file) { return ::_ftelli64(file); }

} // namespace common
