// Queue speed against plain baselines, measured in the same run:
//  - throughput with 1 and 4 producers and one consumer, 3-part messages of 64 bytes, each
//    in one malloc'd buffer that the consumer frees (the mmsg queue pays a second allocation
//    for its element, as the shared layout demands);
//  - put -> get latency at one message every 50 us, against an eventfd wake-up as the floor.
// Baselines: std::mutex + std::condition_variable + std::deque, and moodycamel's
// BlockingConcurrentQueue for reference.
#include "core/mmsg.h"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageBytes = 64;
// 4 + (4 + 4) + (4 + 22) + (4 + 22) = 64.
constexpr char kText[] = "abcdefghijklmnopqrstu";
static_assert(sizeof kText == 22);

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The same packed three-part buffer the mmsg queue builds, for the baselines.
void* buildBuffer(std::uint32_t number)
{
    auto* buffer = static_cast<unsigned char*>(std::malloc(kMessageBytes));
    const std::int32_t count = 3;
    const std::uint32_t four = 4, textLength = sizeof kText;
    unsigned char* p = buffer;
    std::memcpy(p, &count, 4), p += 4;
    std::memcpy(p, &four, 4), p += 4;
    std::memcpy(p, &number, 4), p += 4;
    for (int i = 0; i < 2; ++i) {
        std::memcpy(p, &textLength, 4), p += 4;
        std::memcpy(p, kText, textLength), p += textLength;
    }
    return buffer;
}

std::uint32_t numberOf(const void* buffer)
{
    std::uint32_t number;
    std::memcpy(&number, static_cast<const unsigned char*>(buffer) + 8, 4);
    return number;
}

// Each queue under test: put(number) from any thread, take() -> number or -1 when closed.
struct MmsgQueue {
    mmsg_queue_t* queue = mmsg_queue_create();
    ~MmsgQueue() { mmsg_queue_destroy(queue); }
    void put(std::uint32_t number) { mmsg_queue_put_message(queue, number, kText, kText); }
    std::int64_t take()
    {
        mmsg_queue_elem_t* element = mmsg_queue_get(queue);
        if (!element)
            return -1;
        std::uint32_t number = numberOf(element->data);
        mmsg_elem_free(element);
        return number;
    }
    void close() { mmsg_queue_close(queue); }
};

// With withRecord, each message also gets a 24-byte record from calloc that carries the
// buffer, as an mmsg element does: the same allocations as the shared layout demands.
template <bool withRecord> struct MutexQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<void*> items;
    bool open = true;
    void put(std::uint32_t number)
    {
        void* item = buildBuffer(number);
        if constexpr (withRecord) {
            void* record = std::calloc(24, 1);
            std::memcpy(record, &item, sizeof item);
            item = record;
        }
        {
            std::lock_guard guard(lock);
            items.push_back(item);
        }
        ready.notify_one();
    }
    std::int64_t take()
    {
        std::unique_lock guard(lock);
        ready.wait(guard, [this] { return !items.empty() || !open; });
        if (items.empty())
            return -1;
        void* item = items.front();
        items.pop_front();
        guard.unlock();
        void* buffer = item;
        if constexpr (withRecord)
            std::memcpy(&buffer, item, sizeof buffer);
        std::uint32_t number = numberOf(buffer);
        std::free(buffer);
        if constexpr (withRecord)
            std::free(item);
        return number;
    }
    void close()
    {
        {
            std::lock_guard guard(lock);
            open = false;
        }
        ready.notify_all();
    }
};

struct MoodycamelQueue {
    moodycamel::BlockingConcurrentQueue<void*> items;
    void put(std::uint32_t number) { items.enqueue(buildBuffer(number)); }
    std::int64_t take()
    {
        void* buffer;
        items.wait_dequeue(buffer);
        if (!buffer)
            return -1;
        std::uint32_t number = numberOf(buffer);
        std::free(buffer);
        return number;
    }
    void close() { items.enqueue(nullptr); }
};

template <typename Queue> double throughput(int producers, int perProducer)
{
    Queue queue;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < perProducer; ++i)
                queue.put(static_cast<std::uint32_t>(i));
        });
    }
    const long total = static_cast<long>(producers) * perProducer;
    const auto start = Clock::now();
    go = true;
    for (long got = 0; got < total; ++got)
        queue.take();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& t : threads)
        t.join();
    queue.close();
    return total / seconds;
}

struct Latency {
    double medianUs;
    double p99Us;
};

Latency summarise(std::vector<std::int64_t>& samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2] / 1000.0, samples[samples.size() * 99 / 100] / 1000.0};
}

// The producer spins to each 50 us slot; the message carries its send time's index.
template <typename Queue> Latency latency(int messages)
{
    Queue queue;
    std::vector<std::int64_t> sentAt(messages), samples;
    samples.reserve(messages);
    std::thread consumer([&] {
        for (std::int64_t number; (number = queue.take()) >= 0;)
            samples.push_back(nowNs() - sentAt[number]);
    });
    std::int64_t next = nowNs() + 1000000;
    for (int i = 0; i < messages; ++i) {
        while (nowNs() < next) {
        }
        sentAt[i] = nowNs();
        queue.put(static_cast<std::uint32_t>(i));
        next += 50000;
    }
    queue.close();
    consumer.join();
    return summarise(samples);
}

Latency eventfdLatency(int messages)
{
    const int fd = eventfd(0, EFD_CLOEXEC);
    std::atomic<std::int64_t> sentAt{0};
    std::vector<std::int64_t> samples;
    samples.reserve(messages);
    std::thread consumer([&] {
        // Writes that come before the read are summed into one wake-up.
        for (std::uint64_t seen = 0; seen < static_cast<std::uint64_t>(messages);) {
            std::uint64_t value;
            if (read(fd, &value, sizeof value) != sizeof value)
                break;
            samples.push_back(nowNs() - sentAt.load());
            seen += value;
        }
    });
    std::int64_t next = nowNs() + 1000000;
    for (int i = 0; i < messages; ++i) {
        while (nowNs() < next) {
        }
        sentAt = nowNs();
        const std::uint64_t one = 1;
        if (write(fd, &one, sizeof one) != sizeof one)
            break;
        next += 50000;
    }
    consumer.join();
    close(fd);
    return summarise(samples);
}

}  // namespace

int main(int argc, char** argv)
{
    const int perProducer = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int latencyMessages = argc > 2 ? std::atoi(argv[2]) : 20000;

    std::printf("mmsg queue: 3-part 64-byte messages, one consumer\n");
    for (int producers : {1, 4}) {
        const int each = perProducer / producers;
        const double ours = throughput<MmsgQueue>(producers, each);
        const double mutex = throughput<MutexQueue<false>>(producers, each);
        const double mutexRecord = throughput<MutexQueue<true>>(producers, each);
        const double moody = throughput<MoodycamelQueue>(producers, each);
        std::printf("  %d producer(s): mmsg %.2f M/s, mutex+condvar+deque %.2f M/s (with a record per "
                    "message %.2f M/s), moodycamel %.2f M/s\n",
                    producers, ours / 1e6, mutex / 1e6, mutexRecord / 1e6, moody / 1e6);
        std::printf("    ratio mmsg/mutex %.2f (goal >= 0.90), mmsg/mutex with record %.2f, "
                    "mmsg/moodycamel %.2f (reference)\n",
                    ours / mutex, ours / mutexRecord, ours / moody);
    }

    const Latency floor = eventfdLatency(latencyMessages);
    const Latency ours = latency<MmsgQueue>(latencyMessages);
    const Latency mutex = latency<MutexQueue<false>>(latencyMessages);
    const Latency moody = latency<MoodycamelQueue>(latencyMessages);
    std::printf("put -> get latency, one message every 50 us (%d messages): median / p99 us\n", latencyMessages);
    std::printf("  eventfd floor %.1f / %.1f, mmsg %.1f / %.1f, mutex+condvar+deque %.1f / %.1f, moodycamel %.1f / %.1f\n",
                floor.medianUs, floor.p99Us, ours.medianUs, ours.p99Us, mutex.medianUs, mutex.p99Us,
                moody.medianUs, moody.p99Us);
    std::printf("    ratio mmsg/eventfd median %.2f (goal <= 1.10), p99 %.2f\n", ours.medianUs / floor.medianUs,
                ours.p99Us / floor.p99Us);
    return 0;
}
