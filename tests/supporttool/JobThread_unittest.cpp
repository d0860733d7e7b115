// The worker hands its result back on the thread that runs the dialog's main context.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "supporttool/JobThread.h"

using namespace supporttool;

namespace {

class JobThreadTest : public ::testing::TestWithParam<bool> {
protected:
    JobThreadTest() : context_(g_main_context_new()) {}
    ~JobThreadTest() override { g_main_context_unref(context_); }
    GMainContext* context_;
};

TEST_P(JobThreadTest, CompletesOnTheContextsThreadWithTheResult) {
    const bool result = GetParam();
    const std::thread::id dialogThread = std::this_thread::get_id();
    std::atomic<std::thread::id> jobThread;
    int completions = 0;
    bool received = !result;
    bool completedOnDialogThread = false;

    JobThread thread(
        [&] {
            jobThread = std::this_thread::get_id();
            return result;
        },
        [&](bool succeeded) {
            ++completions;
            received = succeeded;
            completedOnDialogThread = std::this_thread::get_id() == dialogThread;
        },
        context_);
    ASSERT_TRUE(thread.resume());
    while (completions == 0)
        g_main_context_iteration(context_, TRUE);
    ASSERT_TRUE(thread.join());

    EXPECT_EQ(completions, 1);
    EXPECT_EQ(received, result);
    EXPECT_TRUE(completedOnDialogThread);
    EXPECT_NE(jobThread.load(), dialogThread);
    EXPECT_TRUE(thread.finished());
    EXPECT_FALSE(g_main_context_pending(context_));
}

INSTANTIATE_TEST_SUITE_P(Results, JobThreadTest, ::testing::Bool(), ::testing::PrintToStringParamName());

TEST(JobThread, DoesNotCompleteWhileTheContextIsNotRun) {
    GMainContext* context = g_main_context_new();
    int completions = 0;
    {
        JobThread thread([] { return true; }, [&](bool) { ++completions; }, context);
        ASSERT_TRUE(thread.resume());
        ASSERT_TRUE(thread.join());
        EXPECT_TRUE(thread.finished());
        EXPECT_EQ(completions, 0);
        while (g_main_context_pending(context))
            g_main_context_iteration(context, FALSE);
        EXPECT_EQ(completions, 1);
    }
    g_main_context_unref(context);
}

}  // namespace
