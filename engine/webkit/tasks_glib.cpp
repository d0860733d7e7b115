#include "engine/webkit/tasks_glib.h"

#include <pthread.h>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "quoraxlib/log.h"

namespace engine::webkit {

namespace {

// Tasks wait in queues of our own, under homesLock, and a GLib source only wakes the thread to
// run them: the hand-over between threads is then through a lock the thread checker sees.
struct Home {
    GMainContext* context = nullptr;  // one reference while attached
    pthread_t owner{};
    std::deque<Task> ready;      // posted, not yet run
    bool wakeScheduled = false;  // a source to run `ready` is attached
};

std::mutex homesLock;
std::array<Home, 4> homes;                                   // indexed by ThreadId, guarded by homesLock
std::map<std::uint64_t, std::pair<ThreadId, Task>> delayed;  // guarded by homesLock
std::uint64_t nextDelayed = 1;                               // guarded by homesLock

const wchar_t* threadName(ThreadId thread) {
    switch (thread) {
        case ThreadId::UI: return L"UI";
        case ThreadId::IO: return L"IO";
        case ThreadId::FILE: return L"FILE";
        case ThreadId::RENDERER: return L"RENDERER";
    }
    return L"?";
}

gboolean runReady(gpointer data) {
    const auto thread = static_cast<ThreadId>(GPOINTER_TO_INT(data));
    std::deque<Task> batch;
    {
        std::lock_guard<std::mutex> guard(homesLock);
        Home& home = homes[static_cast<std::size_t>(thread)];
        batch.swap(home.ready);
        home.wakeScheduled = false;
    }
    for (Task& task : batch)
        task();
    return G_SOURCE_REMOVE;
}

// With homesLock held: queue the task and make sure the thread wakes for it.
void enqueueLocked(ThreadId thread, Task task) {
    Home& home = homes[static_cast<std::size_t>(thread)];
    home.ready.push_back(std::move(task));
    if (home.wakeScheduled)
        return;
    home.wakeScheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runReady, GINT_TO_POINTER(static_cast<int>(thread)), nullptr);
    g_source_attach(source, home.context);
    g_source_unref(source);
}

gboolean runDelayed(gpointer data) {
    const auto id = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(data));
    std::lock_guard<std::mutex> guard(homesLock);
    auto found = delayed.find(id);
    if (found == delayed.end())
        return G_SOURCE_REMOVE;
    const ThreadId thread = found->second.first;
    Task task = std::move(found->second.second);
    delayed.erase(found);
    if (homes[static_cast<std::size_t>(thread)].context)
        enqueueLocked(thread, std::move(task));
    return G_SOURCE_REMOVE;
}

bool post(ThreadId thread, Task task, std::int64_t delayMs) {
    std::unique_lock<std::mutex> guard(homesLock);
    Home& home = homes[static_cast<std::size_t>(thread)];
    if (!home.context) {
        guard.unlock();
        QLOG(L"No %s thread in this process: task dropped.", threadName(thread));
        return false;
    }
    if (delayMs <= 0) {
        enqueueLocked(thread, std::move(task));
        return true;
    }
    const std::uint64_t id = nextDelayed++;
    delayed.emplace(id, std::make_pair(thread, std::move(task)));
    GSource* source = g_timeout_source_new(static_cast<guint>(delayMs));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runDelayed, GSIZE_TO_POINTER(static_cast<gsize>(id)), nullptr);
    g_source_attach(source, home.context);
    g_source_unref(source);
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
    std::vector<Task> droppedDelayed;
    {
        std::lock_guard<std::mutex> guard(homesLock);
        Home& home = homes[static_cast<std::size_t>(thread)];
        if (home.context)
            g_main_context_unref(home.context);
        home.context = nullptr;
        home.owner = pthread_t{};
        // Queued tasks still run when the pending wake-up comes; delayed ones are dropped.
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (it->second.first == thread) {
                droppedDelayed.push_back(std::move(it->second.second));
                it = delayed.erase(it);
            } else {
                ++it;
            }
        }
    }
}

WorkerThread::WorkerThread(ThreadId id, const quoraxlib::tstring& name)
    : Thread(name, 0), id_(id), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

WorkerThread::~WorkerThread() {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

bool WorkerThread::start() {
    if (!resume())
        return false;
    std::unique_lock<std::mutex> guard(startLock_);
    started_.wait(guard, [this] { return running_; });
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
    {
        std::lock_guard<std::mutex> guard(startLock_);
        running_ = true;
    }
    started_.notify_all();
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
