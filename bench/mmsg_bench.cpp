// Queue speed against plain baselines, measured in the same run:
//  - throughput with 1 and 4 producers and one consumer, 3-part messages of 64 bytes, each
//    in one malloc'd buffer that the consumer frees (the mmsg queue pays a second allocation
//    for its element, as the shared layout demands);
//  - put -> get latency at one message every 50 us, against an eventfd wake-up as the floor.
// Usage: mmsg_bench [messages per throughput run] [messages per latency run] [rounds]
// Baselines: std::mutex + std::condition_variable + std::deque, and moodycamel's
// BlockingConcurrentQueue for reference.
#include "core/mmsg.h"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageBytes = 64;
// 4 + (4 + 4) + (4 + 22) + (4 + 22) = 64.
constexpr char kText[] = "abcdefghijklmnopqrstu";
static_assert(sizeof kText == 22);

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The same packed three-part buffer the mmsg queue builds, for the baselines.
void* buildBuffer(std::uint32_t number) {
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

std::uint32_t numberOf(const void* buffer) {
    std::uint32_t number;
    std::memcpy(&number, static_cast<const unsigned char*>(buffer) + 8, 4);
    return number;
}

// Each queue under test: put(number) from any thread, take() -> number or -1 when closed.
struct MmsgQueue {
    mmsg_queue_t* queue = mmsg_queue_create();
    ~MmsgQueue() { mmsg_queue_destroy(queue); }
    void put(std::uint32_t number) { mmsg_queue_put_message(queue, number, kText, kText); }
    std::int64_t take() {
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
template <bool withRecord>
struct MutexQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<void*> items;
    bool open = true;
    void put(std::uint32_t number) {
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
    std::int64_t take() {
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
    void close() {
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
    std::int64_t take() {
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

template <typename Queue>
double throughput(int producers, int perProducer) {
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

Latency summarise(std::vector<std::int64_t>& samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2] / 1000.0, samples[samples.size() * 99 / 100] / 1000.0};
}

// The producer spins to each 50 us slot; the message carries its send time's index.
template <typename Queue>
Latency latency(int messages) {
    Queue queue;
    std::vector<std::int64_t> sentAt(messages), samples;
    samples.reserve(messages);
    std::thread consumer([&] {
        for (std::int64_t number; (number = queue.take()) >= 0;)
            samples.push_back(nowNs() - sentAt[number]);
    });
    std::int64_t next = nowNs() + 1000000;
    for (int i = 0; i < messages; ++i) {
        while (nowNs() < next) {}
        sentAt[i] = nowNs();
        queue.put(static_cast<std::uint32_t>(i));
        next += 50000;
    }
    queue.close();
    consumer.join();
    return summarise(samples);
}

// Every message is a sample, as in the queues: writes that come before a read are summed
// into one wake-up, and each of them is measured from its own send time.
Latency eventfdLatency(int messages) {
    const int fd = eventfd(0, EFD_CLOEXEC);
    std::vector<std::atomic<std::int64_t>> sentAt(messages);
    std::vector<std::int64_t> samples;
    samples.reserve(messages);
    std::thread consumer([&] {
        for (std::uint64_t seen = 0; seen < static_cast<std::uint64_t>(messages);) {
            std::uint64_t value;
            if (read(fd, &value, sizeof value) != sizeof value)
                break;
            const std::int64_t now = nowNs();
            for (std::uint64_t i = seen; i < seen + value; ++i)
                samples.push_back(now - sentAt[i].load(std::memory_order_relaxed));
            seen += value;
        }
    });
    std::int64_t next = nowNs() + 1000000;
    for (int i = 0; i < messages; ++i) {
        while (nowNs() < next) {}
        sentAt[i].store(nowNs(), std::memory_order_relaxed);
        const std::uint64_t one = 1;
        if (write(fd, &one, sizeof one) != sizeof one)
            break;
        next += 50000;
    }
    consumer.join();
    close(fd);
    return summarise(samples);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One figure per queue and round. Rounds rotate the order in which the queues run, so no
// queue always meets the machine in the same state (a warm allocator, a busy neighbour);
// ratios are taken within a round and their median is reported.
struct Series {
    const char* name;
    std::vector<double> values;
};

std::vector<double> ratios(const Series& ours, const Series& other) {
    std::vector<double> result;
    for (std::size_t i = 0; i < ours.values.size(); ++i)
        result.push_back(ours.values[i] / other.values[i]);
    return result;
}

template <typename Run>
void runRounds(int rounds, std::vector<Run>& runs, std::vector<Series>& series) {
    // A first round that is not counted faults in the allocator's and the queues' pages.
    for (auto& run : runs)
        run();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const std::size_t which = (k + round) % runs.size();
            series[which].values.push_back(runs[which]());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int perProducer = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int latencyMessages = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;

    std::printf("mmsg queue: 3-part 64-byte messages, one consumer; medians of %d rounds\n", rounds);
    for (int producers : {1, 4}) {
        const int each = perProducer / producers;
        std::vector<Series> series{{"mmsg", {}}, {"mutex", {}}, {"mutex with record", {}}, {"moodycamel", {}}};
        std::vector<std::function<double()>> runs{
            [&] { return throughput<MmsgQueue>(producers, each); },
            [&] { return throughput<MutexQueue<false>>(producers, each); },
            [&] { return throughput<MutexQueue<true>>(producers, each); },
            [&] { return throughput<MoodycamelQueue>(producers, each); },
        };
        runRounds(rounds, runs, series);
        std::printf(
            "  %d producer(s): mmsg %.2f M/s, mutex+condvar+deque %.2f M/s (with a record per "
            "message %.2f M/s), moodycamel %.2f M/s\n",
            producers, median(series[0].values) / 1e6, median(series[1].values) / 1e6, median(series[2].values) / 1e6,
            median(series[3].values) / 1e6);
        const std::vector<double> toMutex = ratios(series[0], series[1]);
        std::printf(
            "    ratio mmsg/mutex %.2f (goal >= 0.90; rounds %.2f..%.2f), mmsg/mutex with record %.2f "
            "(same allocations), mmsg/moodycamel %.2f (reference)\n",
            median(toMutex), *std::min_element(toMutex.begin(), toMutex.end()),
            *std::max_element(toMutex.begin(), toMutex.end()), median(ratios(series[0], series[2])),
            median(ratios(series[0], series[3])));
    }

    std::vector<Series> medians{{"eventfd", {}}, {"mmsg", {}}, {"mutex", {}}, {"moodycamel", {}}};
    std::vector<Series> p99s = medians;
    std::vector<std::function<double()>> runs;
    auto record = [&](std::size_t k, Latency latency) {
        p99s[k].values.push_back(latency.p99Us);
        return latency.medianUs;
    };
    runs.push_back([&] { return record(0, eventfdLatency(latencyMessages)); });
    runs.push_back([&] { return record(1, latency<MmsgQueue>(latencyMessages)); });
    runs.push_back([&] { return record(2, latency<MutexQueue<false>>(latencyMessages)); });
    runs.push_back([&] { return record(3, latency<MoodycamelQueue>(latencyMessages)); });
    runRounds(rounds, runs, medians);
    // The uncounted first round recorded its p99s too; drop them.
    for (auto& s : p99s)
        s.values.erase(s.values.begin());
    std::printf("put -> get latency, one message every 50 us (%d messages a round): median / p99 us\n",
                latencyMessages);
    std::printf(
        "  eventfd floor %.1f / %.1f, mmsg %.1f / %.1f, mutex+condvar+deque %.1f / %.1f, moodycamel %.1f / %.1f\n",
        median(medians[0].values), median(p99s[0].values), median(medians[1].values), median(p99s[1].values),
        median(medians[2].values), median(p99s[2].values), median(medians[3].values), median(p99s[3].values));
    const std::vector<double> toFloor = ratios(medians[1], medians[0]);
    std::printf(
        "    ratio mmsg/eventfd median %.2f (goal <= 1.10; rounds %.2f..%.2f), p99 %.2f, "
        "mmsg/mutex median %.2f\n",
        median(toFloor), *std::min_element(toFloor.begin(), toFloor.end()),
        *std::max_element(toFloor.begin(), toFloor.end()), median(ratios(p99s[1], p99s[0])),
        median(ratios(medians[1], medians[2])));
    return 0;
}
