/*
 * Replaces, removes, renames and appends to files with POSIX calls, and lists a folder's files.
 * The durable changes follow a fixed order: content is flushed under a temporary name, renamed
 * into place, and then the folder is flushed, so the name leads to the old content or the new,
 * never to a part. Functions with an `error` argument describe the failed step through Fail, which
 * reads errno. The two line appenders share AppendOneWrite and differ only in the flush.
 */
#include "common/DurableFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

namespace {

// "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Returns false so that a step can be written as `step || Fail(...)`. errno must still be that of
// the failed call.
bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
}

// A rename or removal is durable only once the folder is.
bool FlushFolder(const std::string& path, std::string* error) {
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return Fail(error, "the folder cannot be opened");
    // Some file systems cannot flush a folder at all (EINVAL): nothing more can be done there.
    const bool ok = ::fsync(folder) == 0 || errno == EINVAL;
    // close may change errno, and Fail below still needs the value fsync left.
    const int saved = errno;
    ::close(folder);
    errno = saved;
    return ok || Fail(error, "the folder cannot be flushed");
}

// Every byte, however the system splits the write.
bool WriteAll(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure too; going on would repeat the same write without end.
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool ReplaceFileDurably(const std::string& path, std::string_view bytes, std::string* error) {
    // Beside the target, because rename works only within one file system. The process number
    // keeps two programs from sharing a temporary file.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(error, "its temporary file cannot be created");
    bool ok = WriteAll(fd, bytes) || Fail(error, "its temporary file cannot be written");
    // Flushed before the rename; otherwise a crash could leave the final name on content that
    // never reached the disk.
    if (ok && ::fsync(fd) != 0) ok = Fail(error, "its temporary file cannot be flushed");
    // The file is closed in every case, but an earlier failure keeps its own message.
    if (::close(fd) != 0 && ok) ok = Fail(error, "its temporary file cannot be closed");
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = Fail(error, "its temporary file cannot be renamed into place");
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // If this fails the new content is already in place; false then means only that the rename is
    // not known to be on the disk.
    return FlushFolder(path, error);
}

bool RemoveFileDurably(const std::string& path, std::string* error) {
    // A file already gone counts as removed. The folder is flushed all the same, as the earlier
    // removal may not have reached the disk.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(error, "it cannot be removed");
    return FlushFolder(path, error);
}

bool RenameFileDurably(const std::string& from, const std::string& to, std::string* error) {
    // An existing `to` is replaced.
    if (std::rename(from.c_str(), to.c_str()) != 0) return Fail(error, "it cannot be renamed");
    return FlushFolder(to, error);
}

bool AppendToFile(const std::string& path, std::string_view bytes, bool flush, std::string* error) {
    // Without O_CREAT a missing file is an error here, unlike in AppendOneWrite.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return Fail(error, "it cannot be opened");
    bool ok = WriteAll(fd, bytes) || Fail(error, "it cannot be written");
    // fdatasync writes the bytes and the new length, but may leave out details such as the time
    // stamps.
    if (ok && flush && ::fdatasync(fd) != 0) ok = Fail(error, "it cannot be flushed");
    if (::close(fd) != 0 && ok) ok = Fail(error, "it cannot be closed");
    return ok;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

namespace {
bool AppendOneWrite(const std::string& path, std::string_view line, bool flush) {
    // Guests' names: the owner and its group only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    // One write in append mode puts the whole line at the current end of the file, so other
    // writers' lines do not land inside it. A short write is reported and not continued, as the
    // rest could end up after another line.
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // The flush comes before `&& ok` so that it runs even after a failed write; the close below
    // does likewise.
    if (flush) ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}
} // namespace

bool AppendLineDurably(const std::string& path, const std::string& line) { return AppendOneWrite(path, line, true); }

bool AppendLine(const std::string& path, std::string_view line) { return AppendOneWrite(path, line, false); }

// Names come in the order the system lists them, without the folder. A folder that cannot be
// opened gives an empty list.
std::vector<std::string> FileNamesIn(const std::string& folder, std::string_view prefix) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // The folder's own listing says what most entries are; stat only where it cannot.
        if (entry->d_type == DT_REG) {
            names.push_back(name);
            continue;
        }
        // Folders, pipes and the like are passed over. stat follows links, so a link to a regular
        // file is listed.
        if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) continue;
        struct stat st {};
        if (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace common
