#pragma once

#include <cstdint>
#include <ctime>

namespace prober {

// The performance counter: the monotonic clock in ticks of 100 ns (10 MHz), the rate the
// report thresholds are set for.
inline uint64_t perfCounter() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 10000000u + static_cast<uint64_t>(now.tv_nsec) / 100u;
}

}  // namespace prober
