// Holds a folder locked against the same lock taken by other processes (the
// service and `kestavel --set ...` saving Option.ini), so no read-change-write
// of a file in it is lost to another. A folder that cannot be locked locks
// nothing: the save itself then says what is wrong.
#pragma once

#include <string>

namespace kestavel {

class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace kestavel
