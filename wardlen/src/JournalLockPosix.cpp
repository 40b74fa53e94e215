#include "JournalLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace wardlen {

struct JournalLock::Handle {
    int fd = -1;
};

std::unique_ptr<JournalLock> JournalLock::TryTake(const std::string& path, bool* busy) {
    if (busy) *busy = false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // flock: held per open file, so a second session in the same process
    // is refused as another process would be.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (busy) *busy = errno == EWOULDBLOCK;
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<JournalLock> lock(new JournalLock);
    lock->handle_ = std::make_unique<Handle>();
    lock->handle_->fd = fd;
    return lock;
}

JournalLock::~JournalLock() {
    if (handle_ && handle_->fd >= 0) ::close(handle_->fd); // closing lets the lock go
}

} // namespace wardlen
