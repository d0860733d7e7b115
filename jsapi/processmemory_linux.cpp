#include "jsapi/processmemory.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace jsapi {

bool getResidentSetKiB(uint32_t& kib, int& error) {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) {
        error = errno;
        return false;
    }
    unsigned long long sizePages = 0;
    unsigned long long residentPages = 0;
    errno = 0;
    const int fields = std::fscanf(statm, "%llu %llu", &sizePages, &residentPages);
    error = errno;
    std::fclose(statm);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (fields != 2 || pageSize <= 0) {
        if (error == 0)
            error = EIO;
        return false;
    }
    error = 0;
    kib = static_cast<uint32_t>(residentPages * static_cast<unsigned long long>(pageSize) >> 10);
    return true;
}

}  // namespace jsapi
