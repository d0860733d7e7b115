// The threads behind engine/tasks.h: each named thread is a GLib main context and the system
// thread that runs it.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/tasks.h"
#include "quoraxlib/Thread.h"

namespace engine::webkit {

// Makes `context`, run by the calling thread, the home of `thread`: tasks posted to it from now
// on are attached to that context. The caller keeps the context running.
void attachThread(ThreadId thread, GMainContext* context);
// Later posts to `thread` fail; tasks already attached stay with the context.
void detachThread(ThreadId thread);

// A named worker thread running its own main context until stop(); it is the home of `id`
// while it runs.
class WorkerThread final : public quoraxlib::Thread {
public:
    WorkerThread(ThreadId id, const quoraxlib::tstring& name);
    ~WorkerThread() override;

    // False when the thread could not start. Returns once the thread accepts tasks.
    bool start();
    // Detaches the thread id, runs what was posted before, ends the loop and joins.
    void stop();

protected:
    int run() override;

private:
    ThreadId id_;
    GMainContext* context_;  // one reference; run by the worker
    GMainLoop* loop_;
    std::mutex startLock_;
    std::condition_variable started_;
    bool running_ = false;  // guarded by startLock_
};

}  // namespace engine::webkit
