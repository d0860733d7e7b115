// A named operating-system thread that runs a derived object's run(). It is created
// suspended: run() starts only after resume().
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "quoraxlib/text.h"

namespace quoraxlib {

class Thread {
public:
    // An empty name becomes "0x%x" of the new thread's id; stackSize 0 is the default.
    Thread(const tstring& name, std::size_t stackSize);
    // Neither stops nor waits for the thread: join() first.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when the thread could not be created. A second call has no effect.
    bool resume();
    // Waits for the thread's end; false when there is no thread.
    bool join();
    // The same, for limitMs at most: false, and nothing joined, while the thread still runs.
    bool join(unsigned limitMs);
    // Only on the thread itself: ends it with code. It unwinds run() by a private exception
    // that the thread's entry catches, so run() must let unknown exceptions pass.
    [[noreturn]] void exit(int code);

    const tstring& name() const { return name_; }
    unsigned threadId() const { return threadId_; }
    // The code the thread ended with (run() returning gives 0); -1 until it has ended.
    int exitCode() const;
    // True once the thread has ended, or when it was never created.
    bool hasEnded() const;

    // The calling thread's name, or "0x%x" of its id for a thread not started here.
    static tstring currentThreadName();
    // The same without a copy, valid while the calling thread runs; also from static
    // destructors, which run after the thread's own thread_local objects are gone.
    static std::wstring_view currentThreadNameView();

protected:
    virtual int run() = 0;
    // exit() then destroys the object before the thread ends.
    void setDeleteOnExit(bool deleteOnExit) { deleteOnExit_ = deleteOnExit; }

private:
    struct Handle;

    static void* threadStart(void* handle);

    tstring name_;
    bool deleteOnExit_ = false;
    std::shared_ptr<Handle> handle_;  // shared with the running thread; null when creation failed
    unsigned threadId_ = 0;
};

}  // namespace quoraxlib
