// The update check against real feeds from a loopback HTTP server (appcast_server.py), on an
// engine thread as in the program.
#include "platform/updater_check.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "engine/tasks.h"
#include "engine/webkit/tasks_glib.h"

namespace {

using Kind = desktop::UpdateCheckResult::Kind;

// The feed server as a child process; it ends when its standard input closes.
class FeedServer {
public:
    FeedServer() {
        const char* argv[] = {"/usr/bin/python3", APPCAST_SERVER, nullptr};
        int output = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                      nullptr, &pid_, &input_, &output, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        std::FILE* stream = fdopen(output, "r");
        int port = 0;
        if (!stream || std::fscanf(stream, "PORT %d", &port) != 1)
            ADD_FAILURE() << "the feed server did not start";
        if (stream)
            std::fclose(stream);
        base_ = "http://127.0.0.1:" + std::to_string(port);
    }
    ~FeedServer() {
        if (input_ >= 0)
            close(input_);
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
        }
    }
    const std::string& base() const { return base_; }

private:
    GPid pid_ = 0;
    int input_ = -1;
    std::string base_;
};

class UpdateCheckTest : public testing::Test {
protected:
    void SetUp() override {
        // Only loopback addresses here: the system's proxy lookup has nothing to add.
        ::setenv("GIO_USE_PROXY_RESOLVER", "dummy", 1);
        ASSERT_TRUE(ui_.start());
    }
    void TearDown() override { ui_.stop(); }

    // Runs one check on the UI thread and waits for its answer.
    desktop::UpdateCheckResult check(const std::string& url, int timeoutMs = 30000) {
        auto answered = std::make_shared<std::promise<desktop::UpdateCheckResult>>();
        std::future<desktop::UpdateCheckResult> answer = answered->get_future();
        engine::postTask(engine::ThreadId::UI, [this, url, timeoutMs, answered] {
            check_ = desktop::UpdateCheck::start(
                url, "0.1.14", timeoutMs,
                [answered](const desktop::UpdateCheckResult& result) { answered->set_value(result); });
            EXPECT_NE(check_, nullptr);
        });
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        onUi([this] { check_.reset(); });
        return answer.get();
    }

    void onUi(std::function<void()> task) {
        std::promise<void> ran;
        engine::postTask(engine::ThreadId::UI, [&] {
            task();
            ran.set_value();
        });
        ran.get_future().wait();
    }

    FeedServer server_;
    engine::webkit::WorkerThread ui_{engine::ThreadId::UI, L"TestUI"};
    std::shared_ptr<desktop::UpdateCheck> check_;  // UI thread
};

TEST_F(UpdateCheckTest, TellsNewerSameOlderAndEveryFailure) {
    struct Case {
        std::string path;
        Kind kind;
        const char* version;  // the feed's newest, unless the check fails
        const char* error;    // a piece of the failure's words
    } cases[] = {
        {"/newer.xml", Kind::NewerVersion, "0.1.15", ""}, {"/same.xml", Kind::UpToDate, "0.1.14", ""},
        {"/older.xml", Kind::UpToDate, "0.1.2", ""},      {"/missing.xml", Kind::Failed, "", "names no version"},
        {"/notxml", Kind::Failed, "", "not an RSS feed"}, {"/bomb.xml", Kind::Failed, "", "not a valid feed"},
        {"/huge.xml", Kind::Failed, "", "too large"},     {"/nothing-here.xml", Kind::Failed, "", "status 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const desktop::UpdateCheckResult result = check(server_.base() + c.path);
        EXPECT_EQ(result.kind, c.kind) << result.error;
        if (c.kind == Kind::Failed) {
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        } else {
            EXPECT_EQ(result.newest.version, c.version);
            EXPECT_TRUE(result.error.empty());
        }
    }
}

TEST_F(UpdateCheckTest, NewerVersionCarriesWhatTheDialogShows) {
    const desktop::UpdateCheckResult result = check(server_.base() + "/newer.xml");
    ASSERT_EQ(result.kind, Kind::NewerVersion);
    EXPECT_EQ(result.newest.displayVersion, "3.3.1");
    EXPECT_EQ(result.newest.downloadUrl, "https://example.org/pavo/3.3.1");
    EXPECT_EQ(result.newest.releaseNotesUrl, "https://example.org/pavo/3.3.1/notes");
}

TEST_F(UpdateCheckTest, UnreachableSilentAndForeignAddressesFail) {
    struct Case {
        std::string url;
        int timeoutMs;
        const char* error;
    } cases[] = {
        {server_.base() + "/slow.xml", 300, "did not answer in time"},
        {"http://127.0.0.1:1/feed.xml", 30000, "could not be reached"},
        {"file:///etc/passwd", 30000, "not an http or https address"},
        {"pavo://resources/feed.xml", 30000, "not an http or https address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const desktop::UpdateCheckResult result = check(c.url, c.timeoutMs);
        EXPECT_EQ(result.kind, Kind::Failed);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
}

TEST_F(UpdateCheckTest, CancelledCheckNeverAnswers) {
    bool answered = false;  // UI thread
    onUi([&] {
        check_ = desktop::UpdateCheck::start(server_.base() + "/slow.xml", "0.1.14", 30000,
                                             [&answered](const desktop::UpdateCheckResult&) { answered = true; });
        ASSERT_NE(check_, nullptr);
        check_->cancel();
    });
    // A later check on the same thread runs to its end; the cancelled one stays silent.
    EXPECT_EQ(check(server_.base() + "/same.xml").kind, Kind::UpToDate);
    onUi([&] { EXPECT_FALSE(answered); });
}

TEST_F(UpdateCheckTest, OnlyNamedThreadsStartChecks) {
    EXPECT_EQ(desktop::UpdateCheck::start(server_.base() + "/same.xml", "0.1.14", 1000,
                                          [](const desktop::UpdateCheckResult&) {}),
              nullptr);
}

}  // namespace
