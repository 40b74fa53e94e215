/*
 * Takes an exclusive flock on the folder's own descriptor, waiting while another holder has it; no
 * file is created.
 */
#include "shell/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestavel {

FolderLock::FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_); // also releases the lock
}

} // namespace kestavel
