// The worker thread that runs one job and hands its result back to the dialog's thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include <glib.h>

#include "quoraxlib/Thread.h"

namespace supporttool {

class JobThread : public quoraxlib::Thread {
public:
    using Job = std::function<bool()>;
    // Called on the thread that runs context, with the job's result.
    using Completion = std::function<void(bool succeeded)>;

    // context: the dialog thread's main context; the completion is queued there as an idle
    // call once the job returns. The object must outlive that call.
    JobThread(Job job, Completion completion, GMainContext* context);
    ~JobThread() override;

    // True from the moment the job returns.
    bool finished() const;

protected:
    int run() override;

private:
    static gboolean complete(gpointer self);

    const Job job_;
    const Completion completion_;
    GMainContext* const context_;
    bool result_ = false;  // written by the worker before the idle call is queued
    // Held while the idle call is queued and when it runs. GLib hands the call over with
    // futex locks that race detectors cannot see; this lock makes the hand-over visible.
    std::mutex handOver_;
    std::atomic<bool> finished_{false};
};

}  // namespace supporttool
