// The engine's task functions for the handler's tests: the test's thread is UI, and the cases
// never need a task posted (cross-thread calls are covered against the real GLib tasks).
#include "engine/tasks.h"

#include <gtest/gtest.h>

#include <thread>

namespace {
const std::thread::id uiThread = std::this_thread::get_id();
}  // namespace

namespace engine {

bool postTask(ThreadId, Task) {
    ADD_FAILURE() << "unexpected task posted";
    return false;
}

bool postDelayedTask(ThreadId, Task, std::int64_t) {
    ADD_FAILURE() << "unexpected delayed task posted";
    return false;
}

bool currentlyOn(ThreadId thread) {
    return thread == ThreadId::UI && std::this_thread::get_id() == uiThread;
}

}  // namespace engine
