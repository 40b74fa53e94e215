// Timing a repeated action and printing its figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

// Measure times each call of an action with the steady clock, sorts the durations and gives
// median, 99th percentile and overall rate, which Print shows as one line.
struct Figures {
    double medianUs = 0, p99Us = 0, perSecond = 0;
};

inline Figures Measure(int runs, const std::function<void()>& action) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(runs));
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        action();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::sort(us.begin(), us.end());
    // With 200 runs the median is the sample at index 100 and p99 the one at index 198; at least
    // one run is needed.
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], runs / total};
}

inline void Print(const char* what, const Figures& f) {
    std::printf("%-34s median %9.1f us   p99 %9.1f us   %9.1f requests/s\n", what, f.medianUs, f.p99Us, f.perSecond);
}
