#include "common/ModuleFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <limits.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace common {

std::string ExecutableFolder() {
    char buf[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    return FolderOfPath(std::string(buf, static_cast<std::size_t>(n)));
}

std::string ModuleFolderOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return ExecutableFolder();
    // A loaded module stays where it was loaded from: its path is resolved
    // once, not at every session start.
    static std::mutex lock;
    static std::map<std::string, std::string> resolvedFolders;
    std::lock_guard<std::mutex> guard(lock);
    if (const auto known = resolvedFolders.find(info.dli_fname); known != resolvedFolders.end()) return known->second;
    char resolved[PATH_MAX];
    const std::string folder = FolderOfPath(::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname);
    resolvedFolders.emplace(info.dli_fname, folder);
    return folder;
}

// An installation on Linux keeps its files in the folder its package names
// (KESTAVEL_HOME, WARDLEN_HOME); nothing is recorded elsewhere.
std::string DataFolderFor(const std::string& folder) { return folder; }

long CurrentProcessId() { return static_cast<long>(::getpid()); }

bool ProcessIsAlive(long processId) {
    // kill treats 0 and negative numbers as process groups, not single processes.
    if (processId <= 0) return false;
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to someone
    // else.
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

std::string HostName() {
    char name[256] = {};
    // The last byte stays zero, so the name is terminated even if it was cut.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

} // namespace common
