#include "shell/SettingsFile.h"

#include "common/ModuleFolder.h"

#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestavel {

namespace {

// Holds the settings file's folder locked against the saves of other
// processes (the service and `kestavel --set ...`), so no read-change-write
// is lost to another. A folder that cannot be opened locks nothing: the
// save itself then says what is wrong.
class FolderLock {
public:
    explicit FolderLock(const std::string& fileName)
        : fd_(::open(common::FolderOfPath(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_); // also releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

} // namespace

void SaveSettingsFile(const std::string& fileName, const std::function<void(common::IniDocument&)>& change) {
    FolderLock lock(fileName);
    bool readable = true;
    auto ini = common::IniDocument::LoadFile(fileName, &readable);
    if (!readable) throw std::runtime_error("Unable to write to " + fileName);
    change(ini);
    if (!ini.SaveAtomic(fileName)) throw std::runtime_error("Unable to write to " + fileName);
}

} // namespace kestavel
