#include "engine/webkit/resource_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "quoraxlib/log.h"

namespace {

using engine::ResourceHandlerRef;
using engine::webkit::kResourceReadAhead;
using engine::webkit::kResourceReadBlock;

struct SourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
};
using SourceRef = std::unique_ptr<GSource, SourceUnref>;

// Made ready when data or an end arrives; its parent, the pollable source, then calls the reader.
gboolean dispatchWake(GSource* source, GSourceFunc, gpointer) {
    g_source_set_ready_time(source, -1);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs wakeFuncs = {nullptr, nullptr, dispatchWake, nullptr, nullptr, nullptr};

struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

// What a stream shares with the worker that fills it. While `filling`, only that worker calls
// the handler; otherwise the handler is touched under `lock` only.
struct ReadAhead {
    explicit ReadAhead(ResourceHandlerRef readFrom) : handler(std::move(readFrom)), ended(!handler) {}

    std::mutex lock;
    std::condition_variable changed;  // filling, buffered or an end changed
    ResourceHandlerRef handler;
    std::deque<Block> blocks;        // lock
    std::size_t head = 0;            // lock: bytes of blocks.front() already taken
    std::size_t buffered = 0;        // lock: bytes in blocks not yet taken
    bool filling = false;            // lock: a worker runs fill()
    bool ended;                      // lock: the handler reported the end or failed
    bool failed = false;             // lock
    bool delivered = false;          // lock: a reader got the end
    bool closed = false;             // lock
    std::vector<SourceRef> waiters;  // lock: wake sources of readers waiting for data
};
using ReadAheadRef = std::shared_ptr<ReadAhead>;

void fill(const ReadAheadRef& ahead);

// The threads that read ahead for every stream of the process, started as needed up to a few;
// a handler whose read blocks holds one. Plain standard threads and locks rather than a GLib
// pool, so the thread sanitizer sees how a stream is handed over. Lives as long as the process.
class FillWorkers {
public:
    static FillWorkers& shared() {
        static FillWorkers* workers = new FillWorkers;
        return *workers;
    }

    // False when no worker exists and none could be started.
    bool post(const ReadAheadRef& ahead) {
        std::lock_guard guard(lock_);
        queue_.push_back(ahead);
        if (queue_.size() > idle_ && threads_ < kMaxThreads) {
            try {
                std::thread([this] { run(); }).detach();
                ++threads_;
            } catch (const std::system_error& e) {
                QLOG(L"Unable to start a worker to read a resource: %hs", e.what());
                if (threads_ == 0) {
                    queue_.pop_back();
                    return false;
                }
            }
        }
        wake_.notify_one();
        return true;
    }

private:
    static constexpr std::size_t kMaxThreads = 8;

    void run() {
        std::unique_lock guard(lock_);
        for (;;) {
            ++idle_;
            wake_.wait(guard, [this] { return !queue_.empty(); });
            --idle_;
            ReadAheadRef ahead = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            fill(ahead);
            ahead.reset();
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<ReadAheadRef> queue_;  // lock_
    std::size_t threads_ = 0;         // lock_
    std::size_t idle_ = 0;            // lock_
};

// With ahead->lock held. Refilling waits until half the buffer is taken, so a worker runs
// per few blocks, not per read.
void startFill(const ReadAheadRef& ahead) {
    if (ahead->filling || ahead->ended || ahead->closed || ahead->buffered > kResourceReadAhead / 2)
        return;
    ahead->filling = FillWorkers::shared().post(ahead);
    if (!ahead->filling) {
        ahead->ended = true;
        ahead->failed = true;
    }
}

void fill(const ReadAheadRef& ahead) {
    for (;;) {
        {
            std::lock_guard guard(ahead->lock);
            if (ahead->closed || ahead->buffered >= kResourceReadAhead) {
                ahead->filling = false;
                ahead->changed.notify_all();
                return;
            }
        }
        Block block{std::unique_ptr<char[]>(new char[kResourceReadBlock]), 0};
        int bytesRead = 0;
        bool more = false;
        bool failed = false;
        try {
            more = ahead->handler->ReadResponse(block.data.get(), kResourceReadBlock, bytesRead);
        } catch (const std::exception& e) {
            QLOG(L"A resource handler failed while reading: %hs", e.what());
            failed = true;
        }
        std::vector<SourceRef> wake;
        bool stop = false;
        {
            std::lock_guard guard(ahead->lock);
            if (more && bytesRead > 0) {
                block.size =
                    std::min(static_cast<std::size_t>(bytesRead), static_cast<std::size_t>(kResourceReadBlock));
                ahead->buffered += block.size;
                ahead->blocks.push_back(std::move(block));
            } else {
                ahead->ended = true;
                ahead->failed = failed;
                ahead->filling = false;
                stop = true;
            }
            wake.swap(ahead->waiters);
            ahead->changed.notify_all();
        }
        // Outside the lock: waking takes the lock of the source's main context.
        for (const SourceRef& source : wake)
            g_source_set_ready_time(source.get(), 0);
        if (stop)
            return;
    }
}

// With ahead->lock held.
gsize takeBuffered(ReadAhead& ahead, char* out, gsize count) {
    gsize done = 0;
    while (done < count && !ahead.blocks.empty()) {
        Block& front = ahead.blocks.front();
        const gsize part = std::min(count - done, front.size - ahead.head);
        std::memcpy(out + done, front.data.get() + ahead.head, part);
        done += part;
        ahead.head += part;
        if (ahead.head == front.size) {
            ahead.blocks.pop_front();
            ahead.head = 0;
        }
    }
    ahead.buffered -= done;
    return done;
}

bool readyLocked(const ReadAhead& ahead) {
    return ahead.buffered > 0 || ahead.ended || ahead.closed;
}

// Bytes taken, 0 at the end, or -1 with an error: "would block" when wait is false and nothing
// has arrived yet.
gssize readAhead(const ReadAheadRef& ahead, void* buffer, gsize count, bool wait, GError** error) {
    if (count == 0)
        return 0;
    ResourceHandlerRef finished;  // released after the lock, once a reader got the end
    std::unique_lock guard(ahead->lock);
    while (!readyLocked(*ahead)) {
        startFill(ahead);
        if (!wait) {
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "resource data not read yet");
            return -1;
        }
        ahead->changed.wait(guard);
    }
    if (ahead->buffered > 0) {
        const gsize taken = takeBuffered(*ahead, static_cast<char*>(buffer), count);
        startFill(ahead);
        return static_cast<gssize>(taken);
    }
    if (ahead->failed) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "resource read failed");
        return -1;
    }
    if (ahead->ended) {
        ahead->delivered = true;
        finished = std::move(ahead->handler);
    }
    guard.unlock();
    return 0;
}

struct PavoResourceStream {
    GInputStream parent;
    ReadAheadRef* ahead;  // owned
};

struct PavoResourceStreamClass {
    GInputStreamClass parent_class;
};

GType pavo_resource_stream_get_type();
void pavo_resource_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(PavoResourceStream, pavo_resource_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, pavo_resource_stream_pollable_init))

const ReadAheadRef& aheadOf(gpointer object) {
    return *G_TYPE_CHECK_INSTANCE_CAST(object, pavo_resource_stream_get_type(), PavoResourceStream)->ahead;
}

gssize readResource(GInputStream* base, void* buffer, gsize count, GCancellable*, GError** error) {
    return readAhead(aheadOf(base), buffer, count, true, error);
}

gboolean closeResource(GInputStream* base, GCancellable*, GError**) {
    const ReadAheadRef& ahead = aheadOf(base);
    ResourceHandlerRef dropped;
    bool cancel = false;
    {
        std::unique_lock guard(ahead->lock);
        ahead->closed = true;
        // The handler's read in progress ends first: a handler's calls never overlap.
        ahead->changed.wait(guard, [&] { return !ahead->filling; });
        ahead->blocks.clear();
        ahead->head = 0;
        ahead->buffered = 0;
        ahead->waiters.clear();
        cancel = !ahead->delivered;
        dropped = std::move(ahead->handler);
    }
    if (dropped && cancel)
        dropped->Cancel();
    return TRUE;
}

gboolean canPoll(GPollableInputStream*) {
    return TRUE;
}

gboolean isReadable(GPollableInputStream* base) {
    const ReadAheadRef& ahead = aheadOf(base);
    std::lock_guard guard(ahead->lock);
    return readyLocked(*ahead);
}

GSource* createSource(GPollableInputStream* base, GCancellable* cancellable) {
    const ReadAheadRef& ahead = aheadOf(base);
    GSource* wake = g_source_new(&wakeFuncs, sizeof(GSource));
    {
        std::lock_guard guard(ahead->lock);
        if (readyLocked(*ahead)) {
            g_source_set_ready_time(wake, 0);
        } else {
            ahead->waiters.emplace_back(g_source_ref(wake));
            startFill(ahead);
        }
    }
    // Children are added by hand: the pollable source would give the wake source a callback,
    // which a source of our own type cannot take.
    GSource* source = g_pollable_source_new(G_OBJECT(base));
    g_source_add_child_source(source, wake);
    g_source_unref(wake);
    if (cancellable) {
        GSource* cancelled = g_cancellable_source_new(cancellable);
        g_source_set_dummy_callback(cancelled);
        g_source_add_child_source(source, cancelled);
        g_source_unref(cancelled);
    }
    return source;
}

gssize readNonblocking(GPollableInputStream* base, void* buffer, gsize count, GError** error) {
    return readAhead(aheadOf(base), buffer, count, false, error);
}

void finalizeResource(GObject* object) {
    delete G_TYPE_CHECK_INSTANCE_CAST(object, pavo_resource_stream_get_type(), PavoResourceStream)->ahead;
    G_OBJECT_CLASS(pavo_resource_stream_parent_class)->finalize(object);
}

void pavo_resource_stream_class_init(PavoResourceStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalizeResource;
    G_INPUT_STREAM_CLASS(klass)->read_fn = readResource;
    G_INPUT_STREAM_CLASS(klass)->close_fn = closeResource;
}

void pavo_resource_stream_pollable_init(GPollableInputStreamInterface* iface) {
    iface->can_poll = canPoll;
    iface->is_readable = isReadable;
    iface->create_source = createSource;
    iface->read_nonblocking = readNonblocking;
}

void pavo_resource_stream_init(PavoResourceStream* stream) {
    stream->ahead = nullptr;
}

}  // namespace

namespace engine::webkit {

GInputStream* newResourceStream(const ResourceHandlerRef& handler) {
    auto* stream = G_TYPE_CHECK_INSTANCE_CAST(g_object_new(pavo_resource_stream_get_type(), nullptr),
                                              pavo_resource_stream_get_type(), PavoResourceStream);
    stream->ahead = new ReadAheadRef(std::make_shared<ReadAhead>(handler));
    {
        std::lock_guard guard((*stream->ahead)->lock);
        startFill(*stream->ahead);
    }
    return G_INPUT_STREAM(stream);
}

}  // namespace engine::webkit
