#include "shell/InstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestavel {

std::unique_ptr<InstanceLock> InstanceLock::TryTake(const std::string& folder) {
    // Its owner's alone: whoever could merely read it could also lock it,
    // and a next start would then settle nothing.
    const int fd = ::open((folder + "Kestavel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unique_ptr<InstanceLock>(new InstanceLock(-1));
    ::fchmod(fd, 0600); // also one an older version made readable by its group
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        if (held) return nullptr;
        return std::unique_ptr<InstanceLock>(new InstanceLock(-1));
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_)); // and the lock with it
}

} // namespace kestavel
