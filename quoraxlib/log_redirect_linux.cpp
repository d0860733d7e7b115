// Standard output and error to a file. There is one level of standard handles here, the
// descriptors 1 and 2, so redirecting them covers what the C runtime and the system write.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "quoraxlib/log.h"

namespace quoraxlib {

void redirectOutput(const tstring& path) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int file = ::open(toNarrow(path, true).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0) {
        const unsigned error = static_cast<unsigned>(errno);
        QLOG(L"Unable to create log file: %s, error 0x%x", path.c_str(), error);
        return;
    }
    if (::dup2(file, STDOUT_FILENO) < 0)
        QLOG(L"Unable to redirect POSIX-style stdout, error %d.", errno);
    if (::dup2(file, STDERR_FILENO) < 0)
        QLOG(L"Unable to redirect POSIX-style stderr, error %d.", errno);
    ::close(file);
}

}  // namespace quoraxlib
