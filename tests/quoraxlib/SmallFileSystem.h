// A tiny tmpfs of the test's own, to fill up or make read-only; mounting needs root, so
// without it a test skips with skipReason().
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "tests/quoraxlib/TempDir.h"

namespace quoraxlib_test {

class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes = 256 * 1024) {
        if (::geteuid() != 0) {
            reason_ = "mounting a small file system needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0)
            reason_ = std::string("tmpfs cannot be mounted here: ") + std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (reason_.empty())
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Empty when mounted.
    const std::string& skipReason() const { return reason_; }
    std::string path() const { return dir_.path().string(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // Fills every free byte with the file "filler"; true once the disk refuses more.
    bool fill() const {
        const int fd = ::open(file("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        char block[4096] = {};
        ssize_t written;
        while ((written = ::write(fd, block, sizeof block)) > 0) {}
        const bool full = written < 0 && errno == ENOSPC;
        // Anything under a block is taken by single bytes.
        while (::write(fd, block, 1) == 1) {}
        ::close(fd);
        return full;
    }
    void freeSpace() const { ::unlink(file("filler").c_str()); }
    bool setReadOnly(bool readOnly) const {
        return ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
    }

private:
    TempDir dir_;
    std::string reason_;
};

}  // namespace quoraxlib_test
