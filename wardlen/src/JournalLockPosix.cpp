#include "JournalLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace wardlen::journal_lock {

std::optional<std::intptr_t> LockExclusively(const std::string& path, bool& busy) {
    busy = false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    // flock: held per open file, so a second session in the same process
    // is refused as another process would be.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        busy = errno == EWOULDBLOCK;
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

void Unlock(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

} // namespace wardlen::journal_lock
