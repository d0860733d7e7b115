// The updater's shutdown sequence on its own thread and the daily schedule of its checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/updater_schedule.h"
#include "platform/updater_shutdown.h"
#include "quoraxlib/Thread.h"
#include "quoraxlib/registry.h"

namespace {

// What the sequence did, in order, with the thread each step ran on.
class Steps {
public:
    void add(const std::string& step) {
        std::lock_guard<std::mutex> guard(lock_);
        steps_.push_back(step);
        threads_.push_back(quoraxlib::Thread::currentThreadName());
    }
    std::vector<std::string> steps() {
        std::lock_guard<std::mutex> guard(lock_);
        return steps_;
    }
    std::vector<std::wstring> threads() {
        std::lock_guard<std::mutex> guard(lock_);
        return threads_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> steps_;
    std::vector<std::wstring> threads_;
};

TEST(UpdaterShutdown, RunsTheCallbacksInOrderOnItsOwnThread) {
    struct Case {
        bool mayShutDown;
        std::vector<std::string> steps;
    } cases[] = {
        {true, {"can-shut-down", "shutdown-request", "after-exit"}},
        // The exit prompt's "No": the program keeps running and nothing follows.
        {false, {"can-shut-down"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mayShutDown);
        Steps steps;
        desktop::UpdaterShutdown shutdown;
        ASSERT_TRUE(shutdown.start(
            [&] {
                steps.add("can-shut-down");
                return c.mayShutDown;
            },
            [&] { steps.add("shutdown-request"); }, [&] { steps.add("after-exit"); }));
        shutdown.join();
        EXPECT_EQ(steps.steps(), c.steps);
        for (const std::wstring& thread : steps.threads())
            EXPECT_EQ(thread, L"PavoUpdater");
    }
}

TEST(UpdaterShutdown, OneSequenceAtATime) {
    desktop::UpdaterShutdown shutdown;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    int after = 0;
    ASSERT_TRUE(shutdown.start(
        [released] {
            released.wait();
            return true;
        },
        [] {}, [&after] { ++after; }));
    EXPECT_FALSE(shutdown.start([] { return true; }, [] {}, [&after] { after += 10; }));
    release.set_value();
    shutdown.join();
    EXPECT_EQ(after, 1);
    // Once it has ended, another may start.
    ASSERT_TRUE(shutdown.start([] { return true; }, [] {}, [&after] { after += 10; }));
    shutdown.join();
    EXPECT_EQ(after, 11);
}

TEST(UpdaterSchedule, DueOnceADay) {
    constexpr std::int64_t now = 1'700'000'000;
    constexpr std::int64_t day = desktop::kUpdateCheckIntervalSeconds;
    struct Case {
        std::optional<std::int64_t> last;
        bool due;
    } cases[] = {
        {std::nullopt, true}, {now, false},           {now - day + 1, false},
        {now - day, true},    {now - 30 * day, true}, {now + 60, true},  // the clock was set back
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::isUpdateCheckDue(c.last, now), c.due) << (c.last ? *c.last - now : -1);
}

class UpdaterScheduleStore : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "pavo-updater-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(root_);
    }
    std::string root_;
    const std::wstring key_ = desktop::updaterRegistryKey(L"Quorax", L"Pavo");
};

TEST_F(UpdaterScheduleStore, RemembersTheLastCheckAndIgnoresGarbage) {
    EXPECT_EQ(key_, L"HKEY_CURRENT_USER\\Software\\Quorax\\Pavo\\Updater");
    EXPECT_EQ(desktop::readLastUpdateCheck(key_), std::nullopt);
    ASSERT_TRUE(desktop::writeLastUpdateCheck(key_, 1'700'000'123));
    EXPECT_EQ(desktop::readLastUpdateCheck(key_), 1'700'000'123);

    for (const wchar_t* garbage : {L"", L"yesterday", L"12abc"}) {
        quoraxlib::RegistryKey registry;
        ASSERT_EQ(registry.open(key_, quoraxlib::RegistryAccess::Write), 0);
        ASSERT_EQ(registry.writeString(L"LastCheckTime", garbage), 0);
        EXPECT_EQ(desktop::readLastUpdateCheck(key_), std::nullopt);
    }
}

}  // namespace
