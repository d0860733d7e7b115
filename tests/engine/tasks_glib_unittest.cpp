#include "engine/webkit/tasks_glib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using engine::ThreadId;

// Runs the default context until `done` holds; the worker side finishes by posting back.
void runUntil(const std::atomic<bool>& done) {
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
}

class TasksTest : public ::testing::Test {
protected:
    void SetUp() override { engine::webkit::attachThread(ThreadId::UI, g_main_context_default()); }
    void TearDown() override { engine::webkit::detachThread(ThreadId::UI); }
};

TEST_F(TasksTest, TasksRunOnTheirThreadInPostingOrder) {
    engine::webkit::WorkerThread io(ThreadId::IO, L"TestIO");
    ASSERT_TRUE(io.start());
    std::mutex lock;
    std::vector<int> order;
    std::atomic<bool> allOnIO{true};
    std::atomic<bool> done{false};
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(engine::postTask(ThreadId::IO, [&, i] {
            allOnIO = allOnIO && engine::currentlyOn(ThreadId::IO) && !engine::currentlyOn(ThreadId::UI);
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(i);
        }));
    }
    engine::postTask(ThreadId::IO, [&] { engine::postTask(ThreadId::UI, [&] { done = true; }); });
    runUntil(done);
    io.stop();
    EXPECT_TRUE(allOnIO);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(TasksTest, PostingToAThreadThisProcessLacksFailsAndDropsTheTask) {
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> watch = witness;
    EXPECT_FALSE(engine::postTask(ThreadId::RENDERER, [witness] {}));
    witness.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(engine::currentlyOn(ThreadId::RENDERER));
    EXPECT_TRUE(engine::currentlyOn(ThreadId::UI));
}

TEST_F(TasksTest, StopRunsWhatWasPostedAndRefusesLaterTasks) {
    engine::webkit::WorkerThread file(ThreadId::FILE, L"TestFile");
    ASSERT_TRUE(file.start());
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i)
        engine::postTask(ThreadId::FILE, [&] { ++ran; });
    file.stop();
    EXPECT_EQ(ran, 10);
    EXPECT_FALSE(engine::postTask(ThreadId::FILE, [&] { ++ran; }));
}

TEST_F(TasksTest, DelayedTaskRunsOnItsThread) {
    engine::webkit::WorkerThread io(ThreadId::IO, L"TestIO");
    ASSERT_TRUE(io.start());
    std::atomic<bool> done{false};
    std::atomic<bool> onIO{false};
    ASSERT_TRUE(engine::postDelayedTask(
        ThreadId::IO,
        [&] {
            onIO = engine::currentlyOn(ThreadId::IO);
            engine::postTask(ThreadId::UI, [&] { done = true; });
        },
        5));
    runUntil(done);
    io.stop();
    EXPECT_TRUE(onIO);
}

}  // namespace
