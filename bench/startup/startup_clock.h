#pragma once

#include <cstdio>
#include <ctime>

namespace startup_bench {

// How many jobs the history of the measured start holds.
inline constexpr int historyRows = 10'000;

// CLOCK_MONOTONIC in nanoseconds: the launcher takes the same clock right before exec.
inline long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// One "name_ns=<time>" line for the launcher, out at once.
inline void report(const char *name, long long ns) {
    std::printf("%s_ns=%lld\n", name, ns);
    std::fflush(stdout);
}

} // namespace startup_bench
