// Work posted to the engine's named threads.
//
// UI is the program's GTK main thread, IO and FILE are the program's two worker threads, RENDERER
// is the web process's main thread (the one every JavaScript object runs on). A thread exists
// only in the process that has it: posting to RENDERER from the program, or to UI from the web
// process, fails. Tasks run in the order they were posted to a thread; a task posted before its
// thread is running waits for it, one posted after the thread has ended is dropped.
#pragma once

#include <cstdint>
#include <functional>

namespace engine {

enum class ThreadId { UI, IO, FILE, RENDERER };

using Task = std::function<void()>;

// False (and one log line) when the thread does not exist in this process or has ended; the
// task is then destroyed without running.
bool postTask(ThreadId thread, Task task);
bool postDelayedTask(ThreadId thread, Task task, std::int64_t delayMs);

// Whether the caller runs on that thread.
bool currentlyOn(ThreadId thread);

}  // namespace engine
