// The memory figure `_pavo.getMemoryInfo` reports.
#pragma once

#include <cstdint>

namespace jsapi {

// The process's resident set size in KiB. On failure returns false with the system's error
// number in `error`.
bool getResidentSetKiB(uint32_t& kib, int& error);

}  // namespace jsapi
