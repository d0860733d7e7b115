// Threads on pthreads. A pthread cannot be created suspended, so the new thread waits on its
// handle until resume() before it touches the object.
#include "quoraxlib/Thread.h"

#include <pthread.h>
#include <unistd.h>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cwchar>
#include <iterator>
#include <limits>
#include <mutex>

#include "quoraxlib/log.h"

// The unit and function names this class's lines have shown since it was Thread_win32.
#define QLOG_THREAD(function, format, ...) \
    QLOG_NAMED("src\\Thread_win32", "quoraxlib::Thread_win32::" function, format, ##__VA_ARGS__)

namespace quoraxlib {

namespace {

// The wait result the system's thread wait gives when it fails.
constexpr unsigned kWaitFailed = 0xFFFFFFFF;

// Unwinds run() when the thread calls exit(); only threadStart catches it.
struct ThreadExit {
    int code;
};

// The calling thread's name. Only trivially destructible thread_locals, so that a statement in
// a static destructor still finds them: a library thread's name lives in its handle, which the
// thread holds while it runs; any other thread's name is made in place.
thread_local const wchar_t* currentName = nullptr;
thread_local std::size_t currentNameLength = 0;
thread_local wchar_t foreignName[16];

void forgetNameInChild() {
    currentName = nullptr;
}

}  // namespace

// Shared by the object and its running thread, so either may go first.
struct Thread::Handle {
    std::mutex lock;
    std::condition_variable changed;
    pthread_t thread{};
    Thread* object = nullptr;
    tstring name;  // a copy, so a thread whose object deleted itself keeps it
    unsigned threadId = 0;
    bool started = false;  // threadId is known
    bool resumed = false;
    bool abandoned = false;  // destroyed before resume: the thread ends without running
    bool ended = false;
    bool joined = false;  // pthread_join or pthread_detach done
    int exitCode = -1;
};

Thread::Thread(const tstring& name, std::size_t stackSize) : name_(name) {
    auto handle = std::make_shared<Handle>();
    handle->object = this;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    bool ok = true;
    if (stackSize > 0) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        std::size_t size = stackSize < minimum ? minimum : stackSize;
        if (size <= SIZE_MAX - page)
            size = (size + page - 1) / page * page;
        ok = pthread_attr_setstacksize(&attributes, size) == 0;
    }
    auto* startArgument = new std::shared_ptr<Handle>(handle);
    if (ok)
        ok = pthread_create(&handle->thread, &attributes, &Thread::threadStart, startArgument) == 0;
    pthread_attr_destroy(&attributes);
    if (!ok) {
        delete startArgument;
        return;
    }

    {
        std::unique_lock guard(handle->lock);
        handle->changed.wait(guard, [&] { return handle->started; });
        threadId_ = handle->threadId;
    }
    if (name_.empty())
        name_ = formatString(L"0x%x", threadId_);
    handle->name = name_;
    handle_ = std::move(handle);
    QLOG_THREAD("Thread_win32", L"Created thread %s.", name_.c_str());
}

Thread::~Thread() {
    if (!handle_)
        return;
    std::lock_guard guard(handle_->lock);
    handle_->object = nullptr;
    if (!handle_->resumed) {
        handle_->abandoned = true;
        handle_->changed.notify_all();
    }
    if (!handle_->joined) {
        handle_->joined = true;
        pthread_detach(handle_->thread);
    }
}

void* Thread::threadStart(void* handleArgument) {
    auto* argument = static_cast<std::shared_ptr<Handle>*>(handleArgument);
    const std::shared_ptr<Handle> handle = std::move(*argument);
    delete argument;

    Thread* self;
    {
        std::unique_lock guard(handle->lock);
        handle->threadId = static_cast<unsigned>(gettid());
        handle->started = true;
        handle->changed.notify_all();
        handle->changed.wait(guard, [&] { return handle->resumed || handle->abandoned; });
        if (handle->abandoned)
            return nullptr;
        self = handle->object;
    }

    currentName = handle->name.c_str();
    currentNameLength = handle->name.size();
    QLOG_THREAD("threadStart", L"In thread %s.", self->name_.c_str());
    int code = 0;
    try {
        self->run();
        QLOG_THREAD("threadStart", L"Returned from thread->run(), about to exit.");
        self->exit(0);
    } catch (const ThreadExit& exit) {
        code = exit.code;
    }

    currentName = nullptr;
    std::lock_guard guard(handle->lock);
    handle->exitCode = code;
    handle->ended = true;
    handle->changed.notify_all();
    return nullptr;
}

void Thread::exit(int code) {
    QLOG_THREAD("exit", L"Exiting thread.");
    if (deleteOnExit_) {
        QLOG_THREAD("exit", L"Deleting self.");
        delete this;
    }
    // Not pthread_exit: its forced unwind through C++ frames aborts in any catch (...).
    throw ThreadExit{code};
}

bool Thread::resume() {
    if (!handle_)
        return false;
    std::lock_guard guard(handle_->lock);
    handle_->resumed = true;
    handle_->changed.notify_all();
    return true;
}

bool Thread::join() {
    return join(std::numeric_limits<unsigned>::max());
}

bool Thread::join(unsigned limitMs) {
    if (!handle_) {
        QLOG_THREAD("join", L"Wait failed, returned value %u.", kWaitFailed);
        return false;
    }
    std::unique_lock guard(handle_->lock);
    const auto ended = [&] { return handle_->ended; };
    if (limitMs == std::numeric_limits<unsigned>::max())
        handle_->changed.wait(guard, ended);
    else if (!handle_->changed.wait_for(guard, std::chrono::milliseconds(limitMs), ended))
        return false;
    if (!handle_->joined) {
        handle_->joined = true;
        guard.unlock();
        pthread_join(handle_->thread, nullptr);
    }
    return true;
}

bool Thread::hasEnded() const {
    if (!handle_)
        return true;
    std::lock_guard guard(handle_->lock);
    return handle_->ended;
}

int Thread::exitCode() const {
    if (!handle_)
        return -1;
    std::lock_guard guard(handle_->lock);
    return handle_->ended ? handle_->exitCode : -1;
}

std::wstring_view Thread::currentThreadNameView() {
    if (!currentName) {
        // A forked child's thread has a new id: let it name itself again.
        static const bool registered = pthread_atfork(nullptr, nullptr, forgetNameInChild) == 0;
        (void)registered;
        const int length = std::swprintf(foreignName, std::size(foreignName), L"0x%x", static_cast<unsigned>(gettid()));
        currentNameLength = length > 0 ? static_cast<std::size_t>(length) : 0;
        currentName = foreignName;
    }
    return std::wstring_view(currentName, currentNameLength);
}

tstring Thread::currentThreadName() {
    return tstring(currentThreadNameView());
}

}  // namespace quoraxlib
