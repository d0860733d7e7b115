#include "core/mmsg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes elementBytes(const mmsg_queue_elem_t *element) {
    auto *data = static_cast<const unsigned char *>(element->data);
    return Bytes(data, data + element->length);
}

int32_t waitersOf(mmsg_queue_t *queue) {
    pthread_mutex_lock(&queue->waitersLock.mutex);
    int32_t waiters = queue->waiters;
    pthread_mutex_unlock(&queue->waitersLock.mutex);
    return waiters;
}

int32_t signalledOf(mmsg_queue_t *queue) {
    pthread_mutex_lock(&queue->event->mutex.mutex);
    int32_t signalled = queue->event->signalled;
    pthread_mutex_unlock(&queue->event->mutex.mutex);
    return signalled;
}

// Getters block without a time limit, so tests wait for a state, never for a time.
template <typename Predicate>
void waitUntil(Predicate predicate) {
    while (!predicate())
        std::this_thread::yield();
}

struct Message {
    uint32_t number;
    std::string first;
    std::string second;
};

Message parseMessage(const mmsg_queue_elem_t *element) {
    mmsg_part_t parts[3];
    const int maxParts = 3;
    EXPECT_EQ(mmsg_message_parse(element, parts, &maxParts), 3);
    EXPECT_EQ(parts[0].length, 4u);
    Message message;
    std::memcpy(&message.number, parts[0].data, 4);
    message.first.assign(static_cast<const char *>(parts[1].data), parts[1].length);
    message.second.assign(static_cast<const char *>(parts[2].data), parts[2].length);
    return message;
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue = mmsg_queue_create();
        ASSERT_NE(queue, nullptr);
    }
    void TearDown() override { mmsg_queue_destroy(queue); }
    mmsg_queue_t *queue = nullptr;
};

TEST_F(QueueTest, FreshQueueMatchesTheSharedLayout) {
    EXPECT_EQ(queue->elemSize, sizeof(mmsg_queue_elem_t));
    EXPECT_EQ(queue->open, 1);
    EXPECT_EQ(queue->waiters, 0);
    EXPECT_EQ(queue->head, nullptr);
    EXPECT_EQ(queue->tail, nullptr);
    EXPECT_EQ(signalledOf(queue), 0);
    mmsg_allocator_t *table = mmsg_get_allocator();
    EXPECT_EQ(table->version, 1);
    EXPECT_EQ(table, mmsg_get_allocator());
}

struct BufferCase {
    const char *name;
    uint32_t number;
    const char *first;
    const char *second;
    Bytes expected;
};

TEST_F(QueueTest, PutMessageBuildsThePackedBuffer) {
    const BufferCase cases[] = {
        {"number 7, two empty texts", 7, "", "", {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"number 5, y and x", 5, "y", "x", {3, 0, 0, 0, 4,   0, 0, 0, 5, 0, 0,   0,
                                            2, 0, 0, 0, 'y', 0, 2, 0, 0, 0, 'x', 0}},
        {"number above 2^31", 0xFFFFFFFEu, "ab", "", {3, 0, 0, 0, 4,   0,   0, 0, 0xFE, 0xFF, 0xFF, 0xFF,
                                                      3, 0, 0, 0, 'a', 'b', 0, 1, 0,    0,    0,    0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mmsg_queue_put_message(queue, c.number, c.first, c.second), 1);
        mmsg_queue_elem_t *element = mmsg_queue_get(queue);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(elementBytes(element), c.expected);
        EXPECT_EQ(element->next, nullptr);
        Message message = parseMessage(element);
        EXPECT_EQ(message.number, c.number);
        EXPECT_EQ(message.first, std::string(c.first) + '\0');
        EXPECT_EQ(message.second, std::string(c.second) + '\0');
        mmsg_elem_free(element);
    }
}

TEST_F(QueueTest, MessagesComeOutInOrderAndTheQueueEmpties) {
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(mmsg_queue_put_message(queue, i, "a", "b"), 1);
    for (uint32_t i = 0; i < 5; ++i) {
        mmsg_queue_elem_t *element = mmsg_queue_get(queue);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(parseMessage(element).number, i);
        mmsg_elem_free(element);
    }
    EXPECT_EQ(queue->head, nullptr);
    EXPECT_EQ(queue->tail, nullptr);
}

TEST_F(QueueTest, ClosedQueueDrainsInOrderThenGivesNullWithoutBlocking) {
    mmsg_queue_put_message(queue, 1, "", "");
    mmsg_queue_put_message(queue, 2, "", "");
    mmsg_queue_close(queue);
    for (uint32_t expected : {1u, 2u}) {
        mmsg_queue_elem_t *element = mmsg_queue_get(queue);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(parseMessage(element).number, expected);
        mmsg_elem_free(element);
    }
    EXPECT_EQ(mmsg_queue_get(queue), nullptr);
    EXPECT_EQ(mmsg_queue_get(queue), nullptr);
}

TEST_F(QueueTest, TryGetNeverBlocksAndTellsEmptyFromClosed) {
    int closed = -1;
    EXPECT_EQ(mmsg_queue_try_get(queue, &closed), nullptr);
    EXPECT_EQ(closed, 0);
    mmsg_queue_put_message(queue, 1, "", "");
    mmsg_queue_put_message(queue, 2, "", "");
    mmsg_queue_elem_t *element = mmsg_queue_try_get(queue, &closed);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(parseMessage(element).number, 1u);
    mmsg_elem_free(element);
    // A closed queue still hands out what it holds, then says it is closed.
    mmsg_queue_close(queue);
    element = mmsg_queue_try_get(queue, &closed);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(parseMessage(element).number, 2u);
    mmsg_elem_free(element);
    EXPECT_EQ(mmsg_queue_try_get(queue, &closed), nullptr);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(queue->head, nullptr);
    EXPECT_EQ(queue->tail, nullptr);
}

TEST_F(QueueTest, PutOnClosedQueueIsAcceptedButNeverDelivered) {
    mmsg_queue_close(queue);
    EXPECT_EQ(mmsg_queue_put_message(queue, 9, "x", "y"), 1);
    EXPECT_EQ(queue->head, nullptr);
    EXPECT_EQ(mmsg_queue_get(queue), nullptr);
}

TEST_F(QueueTest, EventIsSetOnlyForWaitingGetters) {
    mmsg_queue_put_message(queue, 1, "", "");
    mmsg_queue_put_message(queue, 2, "", "");
    EXPECT_EQ(signalledOf(queue), 0) << "nobody waits, so the event stays clear";
    mmsg_queue_close(queue);
    EXPECT_EQ(signalledOf(queue), 0);
}

TEST_F(QueueTest, CloseWakesABlockedGetter) {
    std::atomic<bool> returned{false};
    mmsg_queue_elem_t *result = reinterpret_cast<mmsg_queue_elem_t *>(1);
    std::thread getter([&] {
        result = mmsg_queue_get(queue);
        returned = true;
    });
    waitUntil([&] { return waitersOf(queue) == 1; });
    EXPECT_FALSE(returned);
    mmsg_queue_close(queue);
    getter.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(waitersOf(queue), 0);
    EXPECT_EQ(signalledOf(queue), 0) << "the last woken getter resets the event";
}

TEST_F(QueueTest, BlockedGetterReceivesALaterPut) {
    Message received{};
    std::thread getter([&] {
        mmsg_queue_elem_t *element = mmsg_queue_get(queue);
        ASSERT_NE(element, nullptr);
        received = parseMessage(element);
        mmsg_elem_free(element);
    });
    waitUntil([&] { return waitersOf(queue) == 1; });
    mmsg_queue_put_message(queue, 42, "b", "a");
    getter.join();
    EXPECT_EQ(received.number, 42u);
    EXPECT_EQ(received.first, std::string("b", 2));
    EXPECT_EQ(signalledOf(queue), 0);
}

TEST_F(QueueTest, TwoBlockedGettersOnePutOneGetsItTheOtherWaitsAgain) {
    std::atomic<int> gotMessage{0};
    std::atomic<int> gotNull{0};
    auto body = [&] {
        mmsg_queue_elem_t *element = mmsg_queue_get(queue);
        if (element) {
            ++gotMessage;
            mmsg_elem_free(element);
        } else {
            ++gotNull;
        }
    };
    std::thread first(body), second(body);
    waitUntil([&] { return waitersOf(queue) == 2; });
    mmsg_queue_put_message(queue, 1, "", "");
    waitUntil([&] { return gotMessage == 1 && waitersOf(queue) == 1 && signalledOf(queue) == 0; });
    EXPECT_EQ(gotNull, 0);
    mmsg_queue_close(queue);
    first.join();
    second.join();
    EXPECT_EQ(gotMessage, 1);
    EXPECT_EQ(gotNull, 1);
}

TEST_F(QueueTest, GetterThatLeavesMessagesBehindWakesTheOthers) {
    // The state a stale reset by a woken getter leaves: a getter blocked on a clear event
    // while two messages sit in the queue. The next get must pass the wake-up on.
    std::atomic<bool> blockedDone{false};
    mmsg_queue_elem_t *blockedGot = nullptr;
    std::thread blocked([&] {
        blockedGot = mmsg_queue_get(queue);
        blockedDone = true;
    });
    waitUntil([&] { return waitersOf(queue) == 1; });

    mmsg_queue_t *scratch = mmsg_queue_create();
    mmsg_queue_put_message(scratch, 1, "", "");
    mmsg_queue_put_message(scratch, 2, "", "");
    mmsg_queue_elem_t *one = mmsg_queue_get(scratch);
    mmsg_queue_elem_t *two = mmsg_queue_get(scratch);
    mmsg_queue_destroy(scratch);
    pthread_mutex_lock(&queue->lock.mutex);
    one->next = two;
    queue->head = one;
    queue->tail = two;
    pthread_mutex_unlock(&queue->lock.mutex);

    mmsg_queue_elem_t *taken = mmsg_queue_get(queue);
    ASSERT_EQ(taken, one);
    mmsg_elem_free(taken);
    EXPECT_TRUE(signalledOf(queue) == 1 || waitersOf(queue) == 0 || blockedDone);

    mmsg_queue_close(queue);
    blocked.join();
    ASSERT_EQ(blockedGot, two);
    mmsg_elem_free(blockedGot);
}

TEST_F(QueueTest, GetterLeavingAClosedQueueWakesTheOthers) {
    // The state a stale reset leaves when it swallows close's set: a getter blocked on a clear
    // event in a closed, empty queue. The getter that reset leaves through get and must wake it.
    std::atomic<bool> blockedDone{false};
    mmsg_queue_elem_t *blockedGot = reinterpret_cast<mmsg_queue_elem_t *>(1);
    std::thread blocked([&] {
        blockedGot = mmsg_queue_get(queue);
        blockedDone = true;
    });
    waitUntil([&] { return waitersOf(queue) == 1; });
    pthread_mutex_lock(&queue->lock.mutex);
    queue->open = 0;
    pthread_mutex_unlock(&queue->lock.mutex);

    EXPECT_EQ(mmsg_queue_get(queue), nullptr);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    waitUntil([&] { return blockedDone || std::chrono::steady_clock::now() > limit; });
    EXPECT_TRUE(blockedDone) << "the blocked getter was never woken";
    if (!blockedDone)
        mmsg_queue_close(queue);  // sets the event, so the thread can be joined
    blocked.join();
    EXPECT_EQ(blockedGot, nullptr);
}

TEST_F(QueueTest, PutCopiesArbitraryParts) {
    const unsigned char binary[] = {0, 1, 2, 0xFF};
    mmsg_part_t parts[] = {{binary, 4}, {nullptr, 0}};
    ASSERT_EQ(mmsg_queue_put(queue, parts, 2), 1);
    mmsg_queue_elem_t *element = mmsg_queue_get(queue);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(elementBytes(element), (Bytes{2, 0, 0, 0, 4, 0, 0, 0, 0, 1, 2, 0xFF, 0, 0, 0, 0}));
    mmsg_part_t out[2];
    const int maxParts = 2;
    ASSERT_EQ(mmsg_message_parse(element, out, &maxParts), 2);
    EXPECT_EQ(std::memcmp(out[0].data, binary, 4), 0);
    EXPECT_EQ(out[1].length, 0u);
    mmsg_elem_free(element);
}

TEST_F(QueueTest, DestroyFreesElementsStillQueued) {
    // Leak checking (ASan/LSan) is what fails here if destroy forgets them.
    for (int i = 0; i < 3; ++i)
        mmsg_queue_put_message(queue, 1, "left", "behind");
}

struct ParseCase {
    const char *name;
    Bytes buffer;
    int maxParts;
    int expected;
    bool partsUntouched;
};

TEST(MessageParse, MalformedAndEdgeBuffers) {
    const ParseCase cases[] = {
        {"3-byte buffer", {3, 0, 0}, 3, -1, true},
        {"empty buffer", {}, 3, -1, true},
        {"count 4 with room for 3", {4, 0, 0, 0, 0, 0, 0, 0}, 3, -1, true},
        {"count 0", {0, 0, 0, 0}, 3, 0, true},
        {"negative count", {0xFE, 0xFF, 0xFF, 0xFF}, 3, -2, true},
        {"last part one byte past the end", {2, 0, 0, 0, 1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b'}, 3, -1, false},
        {"length field cut short", {1, 0, 0, 0, 1, 0, 0}, 3, -1, true},
        {"length that would wrap", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 3, -1, true},
        {"count says more parts than the buffer holds", {2, 0, 0, 0, 1, 0, 0, 0, 'a'}, 3, -1, false},
        {"well formed, trailing bytes ignored", {1, 0, 0, 0, 1, 0, 0, 0, 'a', 'z'}, 3, 1, false},
        {"count equal to maxParts", {1, 0, 0, 0, 0, 0, 0, 0}, 1, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes copy = c.buffer;
        mmsg_queue_elem_t element{nullptr, copy.data(), static_cast<uint32_t>(copy.size())};
        mmsg_part_t parts[4];
        const mmsg_part_t untouched{reinterpret_cast<const void *>(0x1234), 77};
        for (auto &part : parts)
            part = untouched;
        EXPECT_EQ(mmsg_message_parse(&element, parts, &c.maxParts), c.expected);
        if (c.partsUntouched) {
            EXPECT_EQ(parts[0].data, untouched.data);
            EXPECT_EQ(parts[0].length, untouched.length);
        }
    }
}

TEST(MessageParse, PartsPointIntoTheBuffer) {
    Bytes buffer{2, 0, 0, 0, 1, 0, 0, 0, 'a', 3, 0, 0, 0, 'b', 'c', 0};
    mmsg_queue_elem_t element{nullptr, buffer.data(), static_cast<uint32_t>(buffer.size())};
    mmsg_part_t parts[3];
    const int maxParts = 3;
    ASSERT_EQ(mmsg_message_parse(&element, parts, &maxParts), 2);
    EXPECT_EQ(parts[0].data, buffer.data() + 8);
    EXPECT_EQ(parts[0].length, 1u);
    EXPECT_EQ(parts[1].data, buffer.data() + 13);
    EXPECT_EQ(parts[1].length, 3u);
}

// An allocator that counts live blocks and fails from a given call on.
struct CountingAllocator {
    static inline std::atomic<int> live{0};
    static inline std::atomic<int> callsLeft{1 << 30};
    static bool allow() { return callsLeft.fetch_sub(1) > 0; }
    static void *doMalloc(size_t size) {
        if (!allow())
            return nullptr;
        ++live;
        return std::malloc(size);
    }
    static void *doCalloc(size_t count, size_t size) {
        if (!allow())
            return nullptr;
        ++live;
        return std::calloc(count, size);
    }
    static void doFree(void *pointer) {
        if (pointer)
            --live;
        std::free(pointer);
    }
};

class AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = *mmsg_get_allocator();
        CountingAllocator::live = 0;
        CountingAllocator::callsLeft = 1 << 30;
        const mmsg_allocator_t counting{1, 0, CountingAllocator::doMalloc, CountingAllocator::doCalloc,
                                        CountingAllocator::doFree};
        ASSERT_EQ(mmsg_set_allocator(&counting), 1);
    }
    void TearDown() override { mmsg_set_allocator(&saved); }
    mmsg_allocator_t saved{};
};

TEST_F(AllocatorTest, EveryBlockGoesBackThroughTheTable) {
    mmsg_queue_t *queue = mmsg_queue_create();
    ASSERT_NE(queue, nullptr);
    mmsg_queue_put_message(queue, 1, "a", "b");
    mmsg_queue_put_message(queue, 2, "a", "b");
    mmsg_queue_elem_t *element = mmsg_queue_get(queue);
    mmsg_elem_free(element);
    mmsg_queue_close(queue);
    mmsg_queue_put_message(queue, 3, "dropped", "");
    mmsg_queue_destroy(queue);
    EXPECT_EQ(CountingAllocator::live, 0);
}

TEST_F(AllocatorTest, OutOfMemoryAtEachStepLeavesNothingBehind) {
    // create makes two allocations (queue, event); a put two (buffer, element).
    for (int allowed = 0; allowed < 2; ++allowed) {
        SCOPED_TRACE(allowed);
        CountingAllocator::callsLeft = allowed;
        EXPECT_EQ(mmsg_queue_create(), nullptr);
        EXPECT_EQ(CountingAllocator::live, 0);
    }
    CountingAllocator::callsLeft = 1 << 30;
    mmsg_queue_t *queue = mmsg_queue_create();
    ASSERT_NE(queue, nullptr);
    for (int allowed = 0; allowed < 2; ++allowed) {
        SCOPED_TRACE(allowed);
        CountingAllocator::callsLeft = allowed;
        EXPECT_EQ(mmsg_queue_put_message(queue, 1, "a", "b"), 0) << "failure is not reported as success";
        EXPECT_EQ(queue->head, nullptr);
    }
    CountingAllocator::callsLeft = 1 << 30;
    mmsg_queue_destroy(queue);
    EXPECT_EQ(CountingAllocator::live, 0);
}

TEST_F(AllocatorTest, IncompleteTablesAreRefused) {
    const mmsg_allocator_t bad[] = {
        {2, 0, std::malloc, std::calloc, std::free},
        {1, 0, nullptr, std::calloc, std::free},
        {1, 0, std::malloc, nullptr, std::free},
        {1, 0, std::malloc, std::calloc, nullptr},
    };
    for (const auto &table : bad)
        EXPECT_EQ(mmsg_set_allocator(&table), 0);
    EXPECT_EQ(mmsg_set_allocator(nullptr), 0);
    EXPECT_EQ(mmsg_get_allocator()->malloc, &CountingAllocator::doMalloc);
}

TEST(QueueLimits, MessageLongerThanTheLengthFieldIsRefused) {
    mmsg_queue_t *queue = mmsg_queue_create();
    ASSERT_NE(queue, nullptr);
    static const char byte = 0;
    // Only the lengths are read before the refusal; the data is never touched.
    mmsg_part_t parts[] = {{&byte, 0xFFFFFFF0u}, {&byte, 0xFFFFFFF0u}};
    EXPECT_EQ(mmsg_queue_put(queue, parts, 2), 0);
    EXPECT_EQ(queue->head, nullptr);
    mmsg_queue_destroy(queue);
}

// Several producers, one or several consumers: every message arrives exactly once and each
// producer's messages reach a single consumer in the order they were put.
struct StressCase {
    int producers;
    int consumers;
    int perProducer;
};

class QueueStress : public ::testing::TestWithParam<StressCase> {};

TEST_P(QueueStress, EveryMessageArrivesOnceAndInOrderPerProducer) {
    const StressCase c = GetParam();
    mmsg_queue_t *queue = mmsg_queue_create();
    ASSERT_NE(queue, nullptr);
    std::vector<std::vector<int>> seen(c.consumers, std::vector<int>(c.producers, -1));
    std::vector<std::vector<int>> counts(c.consumers, std::vector<int>(c.producers, 0));
    std::atomic<bool> ordered{true};

    std::vector<std::thread> consumers;
    for (int k = 0; k < c.consumers; ++k) {
        consumers.emplace_back([&, k] {
            while (mmsg_queue_elem_t *element = mmsg_queue_get(queue)) {
                Message message = parseMessage(element);
                int producer = std::stoi(message.first);
                int sequence = static_cast<int>(message.number);
                if (sequence <= seen[k][producer])
                    ordered = false;
                seen[k][producer] = sequence;
                ++counts[k][producer];
                mmsg_elem_free(element);
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < c.producers; ++p) {
        producers.emplace_back([&, p] {
            const std::string name = std::to_string(p);
            for (int i = 0; i < c.perProducer; ++i)
                ASSERT_EQ(mmsg_queue_put_message(queue, i, name.c_str(), "payload"), 1);
        });
    }
    for (auto &t : producers)
        t.join();
    mmsg_queue_close(queue);
    for (auto &t : consumers)
        t.join();

    EXPECT_TRUE(ordered);
    for (int p = 0; p < c.producers; ++p) {
        int total = 0;
        for (int k = 0; k < c.consumers; ++k)
            total += counts[k][p];
        EXPECT_EQ(total, c.perProducer) << "producer " << p;
    }
    mmsg_queue_destroy(queue);
}

INSTANTIATE_TEST_SUITE_P(Threads, QueueStress,
                         ::testing::Values(StressCase{4, 1, 20000}, StressCase{4, 3, 20000}, StressCase{1, 4, 20000}),
                         [](const ::testing::TestParamInfo<StressCase> &info) {
                             return std::to_string(info.param.producers) + "Producers" +
                                    std::to_string(info.param.consumers) + "Consumers";
                         });

}  // namespace
