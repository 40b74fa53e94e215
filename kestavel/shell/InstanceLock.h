// The mark of the Kestavel that serves a program folder: a lock on the file
// Kestavel.lock in it, held for the process's life and let go by the system
// however the process ends. A second copy started on the same folder (the
// service started twice, a window beside the service) finds it held and
// leaves the first one's request journal and Client.mdb alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kestavel {

class InstanceLock {
public:
    // The lock of `folder` (with its trailing separator), or null when another
    // living process holds it. A folder where the file cannot be made gives
    // a lock that holds nothing (the files themselves then say what is wrong).
    static std::unique_ptr<InstanceLock> TryTake(const std::string& folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

} // namespace kestavel
