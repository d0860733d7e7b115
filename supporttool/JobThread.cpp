#include "supporttool/JobThread.h"

namespace supporttool {

JobThread::JobThread(Job job, Completion completion, GMainContext* context)
    : Thread(L"PavoSupportJob", 0),
      job_(std::move(job)),
      completion_(std::move(completion)),
      context_(g_main_context_ref(context)) {}

JobThread::~JobThread() {
    g_main_context_unref(context_);
}

bool JobThread::finished() const {
    return finished_.load();
}

int JobThread::run() {
    result_ = job_();
    finished_.store(true);
    // An idle source rather than g_main_context_invoke: that would run the completion right
    // here whenever this thread manages to acquire the context.
    std::lock_guard<std::mutex> guard(handOver_);
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, &JobThread::complete, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
    return 0;
}

gboolean JobThread::complete(gpointer self) {
    auto* thread = static_cast<JobThread*>(self);
    { std::lock_guard<std::mutex> guard(thread->handOver_); }
    thread->completion_(thread->result_);
    return G_SOURCE_REMOVE;
}

}  // namespace supporttool
