/*
 * Opens files, makes folders and asks for sizes and times through POSIX calls, with paths passed
 * on as the bytes they are.
 */
#include "common/FilePath.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

// A file this program creates may hold guests' names: readable by its owner
// and its group only, whatever the umask lets others have.
std::FILE* OpenFile(const std::string& path, const char* mode) {
    // Only modes that can create a file are opened by hand, since fopen takes no permissions; "r"
    // and "r+" go to fopen. "w+" becomes O_RDWR with O_CREAT and O_TRUNC.
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC | (update ? O_RDWR : O_WRONLY);
    if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    else if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    else return std::fopen(path.c_str(), mode);
    const int fd = ::open(path.c_str(), flags, 0640);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    // After a successful fdopen the stream owns the descriptor and fclose closes it; after a
    // failed one it is still ours.
    if (!f) ::close(fd);
    return f;
}

bool MakeFolder(const std::string& path) {
    // Makes one level only: the parent must exist. A folder already there is a success, a file of
    // that name is not.
    if (::mkdir(path.c_str(), 0750) == 0) return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<FileStamp> FileStampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The time is in nanoseconds since 1970, so two changes within one second can still differ.
    return FileStamp{static_cast<long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

bool SeekFile(std::FILE* file, long long offset, int whence) { return ::fseeko(file, static_cast<off_t>(offset), whence) == 0; }

long long TellFile(std::FILE* file) { return static_cast<long long>(::ftello(file)); }

} // namespace common
