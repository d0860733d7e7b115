#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "engine/webkit/program_webkit.h"
#include "quoraxlib/log.h"

namespace engine::webkit {

namespace {

// UI thread
std::string lockPath;
int lockFile = -1;

gboolean onPause(gpointer over) {
    *static_cast<bool*>(over) = true;
    return G_SOURCE_REMOVE;
}

// Keeps the main loop turning meanwhile: a web process may be waiting for an answer from us.
void runLoopFor(unsigned ms) {
    bool over = false;
    g_timeout_add(ms, onPause, &over);
    while (!over)
        g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

std::string pageLockPath() {
    if (lockFile >= 0)
        return lockPath;
    GError* error = nullptr;
    gchar* path = nullptr;
    lockFile = g_file_open_tmp("pavo-pages-XXXXXX", &path, &error);
    if (lockFile < 0) {
        QLOG(L"Unable to create the page lock file: %hs", error ? error->message : "");
        g_clear_error(&error);
        return {};
    }
    lockPath = path;
    g_free(path);
    ::fcntl(lockFile, F_SETFD, FD_CLOEXEC);
    return lockPath;
}

bool waitForPageEnds(unsigned limitMs) {
    if (lockFile < 0)
        return true;
    const gint64 deadline = g_get_monotonic_time() + gint64(limitMs) * 1000;
    while (::flock(lockFile, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            QLOG(L"Unable to lock the page lock file, error %d.", errno);
            return false;
        }
        if (g_get_monotonic_time() >= deadline) {
            QLOG(L"The pages did not end within %u ms; closing their web processes.", limitMs);
            return false;
        }
        runLoopFor(20);
    }
    ::flock(lockFile, LOCK_UN);
    return true;
}

void removePageLock() {
    if (lockFile < 0)
        return;
    ::close(lockFile);
    lockFile = -1;
    ::unlink(lockPath.c_str());
    lockPath.clear();
}

}  // namespace engine::webkit
