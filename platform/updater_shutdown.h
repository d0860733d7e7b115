// "Close Pavo and download" runs on the updater's own thread, never the UI thread that its
// callbacks wait for: the can-shut-down callback (it asks the browsers to close and waits for
// the answer), then, only when the program may end, the shutdown-request callback (it returns
// once the message loop has ended), then the step that follows the program's end.
#pragma once

#include <functional>
#include <memory>

namespace desktop {

class UpdaterShutdown {
public:
    using CanShutdown = std::function<bool()>;
    using ShutdownRequest = std::function<void()>;
    using AfterExit = std::function<void()>;

    UpdaterShutdown();
    // Waits for a sequence still running.
    ~UpdaterShutdown();
    UpdaterShutdown(const UpdaterShutdown&) = delete;
    UpdaterShutdown& operator=(const UpdaterShutdown&) = delete;

    // False (with a log line) while an earlier sequence runs or when the thread cannot start.
    bool start(CanShutdown canShutdown, ShutdownRequest shutdownRequest, AfterExit afterExit);
    // Waits for the sequence started last; returns at once when there is none.
    void join();

private:
    class Sequence;
    std::unique_ptr<Sequence> sequence_;
};

}  // namespace desktop
