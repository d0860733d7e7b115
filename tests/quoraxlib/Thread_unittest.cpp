#include "quoraxlib/Thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "quoraxlib/log.h"
#include "tests/quoraxlib/TempDir.h"

namespace {

using quoraxlib::Thread;
using quoraxlib::tstring;
using quoraxlib_test::readFile;
using quoraxlib_test::TempDir;

tstring hexId(pid_t id) {
    return quoraxlib::formatString(L"0x%x", static_cast<unsigned>(id));
}

// Records what its thread saw.
class ProbeThread : public Thread {
public:
    explicit ProbeThread(const tstring& name, std::size_t stackSize = 0) : Thread(name, stackSize) {}

    std::atomic<int> runs{0};
    tstring seenName;
    pid_t seenId = 0;
    std::size_t seenStack = 0;
    int exitWith = 0;  // when not 0, run() calls exit with it
    bool afterExit = false;

protected:
    int run() override {
        ++runs;
        seenName = currentThreadName();
        seenId = gettid();
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &seenStack);
            pthread_attr_destroy(&attributes);
        }
        if (exitWith != 0)
            exit(exitWith);
        afterExit = true;
        return 42;
    }
};

// The process's writer, pointed at a file of the test's own.
class ThreadLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("threads.log");
        quoraxlib::logWriter().setPath(quoraxlib::toWide(path, true));
        ASSERT_TRUE(quoraxlib::logWriter().open());
    }
    void TearDown() override { quoraxlib::logWriter().close(); }

    // "thread name|statement text" per line.
    std::vector<std::string> lines() {
        quoraxlib::logWriter().close();
        const std::string content = readFile(path);
        const std::regex line(R"(\[[^>]* >([^\]]+)\] ([^\r]*)\r\n)");
        std::vector<std::string> result;
        for (std::sregex_iterator it(content.begin(), content.end(), line), end; it != end; ++it)
            result.push_back(std::string((*it)[1]) + "|" + std::string((*it)[2]));
        return result;
    }

    TempDir dir;
    std::string path;
};

// Statement texts without their line numbers.
std::vector<std::string> withoutLineNumbers(std::vector<std::string> lines) {
    const std::regex number(R"( \(\d+\): )");
    for (std::string& line : lines)
        line = std::regex_replace(line, number, ": ");
    return lines;
}

TEST_F(ThreadLogTest, NamedThreadLifeIsLogged) {
    const std::string creator = quoraxlib::toNarrow(Thread::currentThreadName(), true);
    {
        ProbeThread thread(L"PavoCore", 4194304);
        ASSERT_TRUE(thread.resume());
        ASSERT_TRUE(thread.join());
        EXPECT_EQ(thread.seenName, L"PavoCore");
        EXPECT_EQ(thread.name(), L"PavoCore");
        EXPECT_EQ(thread.threadId(), static_cast<unsigned>(thread.seenId));
        EXPECT_GE(thread.seenStack, 4194304u);
    }
    const std::vector<std::string> expected = {
        creator + "|src\\Thread_win32, quoraxlib::Thread_win32::Thread_win32: Created thread PavoCore.",
        "PavoCore|src\\Thread_win32, quoraxlib::Thread_win32::threadStart: In thread PavoCore.",
        "PavoCore|src\\Thread_win32, quoraxlib::Thread_win32::threadStart: Returned from thread->run(), about to exit.",
        "PavoCore|src\\Thread_win32, quoraxlib::Thread_win32::exit: Exiting thread.",
    };
    EXPECT_EQ(withoutLineNumbers(lines()), expected);
}

TEST_F(ThreadLogTest, EmptyNameBecomesTheThreadId) {
    ProbeThread thread(L"");
    const std::string name = quoraxlib::toNarrow(thread.name(), true);
    EXPECT_EQ(thread.name(), hexId(static_cast<pid_t>(thread.threadId())));
    EXPECT_TRUE(std::regex_match(name, std::regex("0x[0-9a-f]+")));
    ASSERT_TRUE(thread.resume());
    ASSERT_TRUE(thread.join());
    EXPECT_EQ(thread.seenName, hexId(thread.seenId));
    const std::vector<std::string> logged = lines();
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_NE(logged[0].find("Created thread " + name + "."), std::string::npos);
    EXPECT_EQ(logged[1].rfind(name + "|", 0), 0u);
}

TEST(Thread, ForeignThreadsAreNamedByTheirId) {
    EXPECT_EQ(Thread::currentThreadName(), hexId(gettid()));
    tstring other;
    pid_t otherId = 0;
    std::thread([&] {
        other = Thread::currentThreadName();
        otherId = gettid();
    }).join();
    EXPECT_EQ(other, hexId(otherId));
    EXPECT_NE(other, Thread::currentThreadName());
}

char threadState(unsigned id) {
    // A thread that ends between open and read makes the read fail (ESRCH): that counts as gone.
    const int fd = open(("/proc/self/task/" + std::to_string(id) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return '?';
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    const std::string text(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

TEST(Thread, BodyWaitsForResume) {
    ProbeThread thread(L"Suspended");
    // The thread exists and waits; give it every chance to run on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(thread.runs, 0);
    EXPECT_EQ(threadState(thread.threadId()), 'S');
    ASSERT_TRUE(thread.resume());
    ASSERT_TRUE(thread.join());
    EXPECT_EQ(thread.runs, 1);
}

TEST(Thread, ResumeTwiceRunsOnce) {
    ProbeThread thread(L"Twice");
    EXPECT_TRUE(thread.resume());
    EXPECT_TRUE(thread.resume());
    ASSERT_TRUE(thread.join());
    EXPECT_TRUE(thread.resume());
    EXPECT_EQ(thread.runs, 1);
}

TEST(Thread, JoinAfterTheEnd) {
    ProbeThread thread(L"Ended");
    ASSERT_TRUE(thread.resume());
    ASSERT_TRUE(thread.join());
    EXPECT_TRUE(thread.join());
}

// A thread that runs until it is let go.
class GateThread : public Thread {
public:
    GateThread() : Thread(L"Gate", 0) {}
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }

protected:
    int run() override {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return open_; });
        return 0;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A bounded join gives up on a thread that still runs, and joins it once it has ended.
TEST(Thread, BoundedJoinGivesUpOnARunningThread) {
    GateThread thread;
    EXPECT_FALSE(thread.join(0u));
    ASSERT_TRUE(thread.resume());
    EXPECT_FALSE(thread.join(30u));
    EXPECT_FALSE(thread.hasEnded());
    thread.open();
    EXPECT_TRUE(thread.join(10000u));
    EXPECT_TRUE(thread.hasEnded());
    EXPECT_TRUE(thread.join(0u));
}

struct ExitCase {
    int exitWith;
    int code;
    bool afterExit;
};

TEST(Thread, ExitCodes) {
    const ExitCase cases[] = {{0, 0, true}, {7, 7, false}, {-1, -1, false}};
    for (const ExitCase& c : cases) {
        ProbeThread thread(L"Exit");
        thread.exitWith = c.exitWith;
        EXPECT_EQ(thread.exitCode(), -1);
        ASSERT_TRUE(thread.resume());
        ASSERT_TRUE(thread.join());
        EXPECT_EQ(thread.exitCode(), c.code) << c.exitWith;
        EXPECT_EQ(thread.afterExit, c.afterExit) << c.exitWith;
    }
}

TEST(Thread, DestroyedBeforeResumeNeverRuns) {
    std::atomic<int> runs{0};
    struct Counting : Thread {
        explicit Counting(std::atomic<int>& r) : Thread(L"Abandoned", 0), runs(r) {}
        int run() override { return ++runs; }
        std::atomic<int>& runs;
    };
    unsigned id;
    {
        Counting thread(runs);
        id = thread.threadId();
    }
    // The abandoned thread ends on its own.
    for (int i = 0; i < 500 && threadState(id) != '?'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threadState(id), '?');
    EXPECT_EQ(runs, 0);
}

TEST_F(ThreadLogTest, DeleteOnExit) {
    struct SelfDeleting : Thread {
        explicit SelfDeleting(std::promise<void>& d) : Thread(L"Self", 0), deleted(d) { setDeleteOnExit(true); }
        ~SelfDeleting() override { deleted.set_value(); }
        int run() override { return 0; }
        std::promise<void>& deleted;
    };
    std::promise<void> deleted;
    auto* thread = new SelfDeleting(deleted);
    ASSERT_TRUE(thread->resume());
    deleted.get_future().wait();
    // "Deleting self." comes before the destructor; nothing comes after it.
    const std::vector<std::string> logged = lines();
    ASSERT_EQ(logged.size(), 5u);
    EXPECT_EQ(withoutLineNumbers({logged[4]})[0],
              "Self|src\\Thread_win32, quoraxlib::Thread_win32::exit: Deleting self.");
}

TEST_F(ThreadLogTest, CreationFailure) {
    // No system can give this stack.
    ProbeThread thread(L"Huge", std::size_t(1) << 62);
    EXPECT_FALSE(thread.resume());
    EXPECT_FALSE(thread.join());
    EXPECT_EQ(thread.runs, 0);
    const std::vector<std::string> logged = withoutLineNumbers(lines());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].substr(logged[0].find('|') + 1),
              "src\\Thread_win32, quoraxlib::Thread_win32::join: Wait failed, returned value 4294967295.");
}

}  // namespace
