#include "shell/PasswordThrottle.h"

#include <algorithm>

namespace kestavel {

std::chrono::milliseconds PasswordThrottle::Delay() const {
    if (wrong_ <= 1) return std::chrono::milliseconds(0);
    const int doublings = std::min(wrong_ - 2, 5); // 1 s << 5 = 32 s: past the longest
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(1) * (1 << doublings), kLongest);
}

} // namespace kestavel
