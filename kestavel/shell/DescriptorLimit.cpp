#include "shell/DescriptorLimit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace kestavel {

bool RaiseDescriptorLimit() {
#ifdef _WIN32
    return true; // sockets are handles there, without a per-process limit to raise
#else
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == limit.rlim_max) return true;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
#endif
}

} // namespace kestavel
