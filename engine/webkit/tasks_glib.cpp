#include "engine/webkit/tasks_glib.h"

#include <array>
#include <mutex>
#include <pthread.h>

#include "quoraxlib/log.h"

namespace engine::webkit {

namespace {

struct Home {
    GMainContext* context = nullptr;  // one reference while attached
    pthread_t owner{};
};

std::mutex homesLock;
std::array<Home, 4> homes;  // indexed by ThreadId, guarded by homesLock

const wchar_t* threadName(ThreadId thread) {
    switch (thread) {
    case ThreadId::UI:
        return L"UI";
    case ThreadId::IO:
        return L"IO";
    case ThreadId::FILE:
        return L"FILE";
    case ThreadId::RENDERER:
        return L"RENDERER";
    }
    return L"?";
}

gboolean runTask(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) {
    delete static_cast<Task*>(data);
}

bool post(ThreadId thread, Task task, std::int64_t delayMs) {
    GMainContext* context = nullptr;
    {
        std::lock_guard<std::mutex> guard(homesLock);
        context = homes[static_cast<std::size_t>(thread)].context;
        if (context)
            g_main_context_ref(context);
    }
    if (!context) {
        QLOG(L"No %s thread in this process: task dropped.", threadName(thread));
        return false;
    }
    GSource* source = delayMs > 0 ? g_timeout_source_new(static_cast<guint>(delayMs)) : g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runTask, new Task(std::move(task)), deleteTask);
    g_source_attach(source, context);
    g_source_unref(source);
    g_main_context_unref(context);
    return true;
}

}  // namespace

void attachThread(ThreadId thread, GMainContext* context) {
    std::lock_guard<std::mutex> guard(homesLock);
    Home& home = homes[static_cast<std::size_t>(thread)];
    if (home.context)
        g_main_context_unref(home.context);
    home.context = g_main_context_ref(context);
    home.owner = pthread_self();
}

void detachThread(ThreadId thread) {
    std::lock_guard<std::mutex> guard(homesLock);
    Home& home = homes[static_cast<std::size_t>(thread)];
    if (home.context)
        g_main_context_unref(home.context);
    home = Home{};
}

WorkerThread::WorkerThread(ThreadId id, const quoraxlib::tstring& name)
    : Thread_win32(name, 0), id_(id), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    g_mutex_init(&startLock_);
    g_cond_init(&started_);
}

WorkerThread::~WorkerThread() {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_cond_clear(&started_);
    g_mutex_clear(&startLock_);
}

bool WorkerThread::start() {
    if (!resume())
        return false;
    g_mutex_lock(&startLock_);
    while (!running_)
        g_cond_wait(&started_, &startLock_);
    g_mutex_unlock(&startLock_);
    return true;
}

void WorkerThread::stop() {
    detachThread(id_);
    // Queued behind every task posted before, so those still run.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_LOW);
    g_source_set_callback(
        source,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
    join();
}

int WorkerThread::run() {
    g_main_context_push_thread_default(context_);
    attachThread(id_, context_);
    g_mutex_lock(&startLock_);
    running_ = true;
    g_cond_signal(&started_);
    g_mutex_unlock(&startLock_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
    return 0;
}

}  // namespace engine::webkit

namespace engine {

bool postTask(ThreadId thread, Task task) {
    return webkit::post(thread, std::move(task), 0);
}

bool postDelayedTask(ThreadId thread, Task task, std::int64_t delayMs) {
    return webkit::post(thread, std::move(task), delayMs);
}

bool currentlyOn(ThreadId thread) {
    std::lock_guard<std::mutex> guard(webkit::homesLock);
    const webkit::Home& home = webkit::homes[static_cast<std::size_t>(thread)];
    return home.context && pthread_equal(home.owner, pthread_self());
}

}  // namespace engine
