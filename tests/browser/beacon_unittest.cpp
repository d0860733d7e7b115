// The exit beacon against a loopback HTTP server: the exact request, the encoding of its values,
// the identity message, and the end of the program after completion or at the time limit.
#include "browser/beacon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "app/appfuncs.h"
#include "app/messages.h"
#include "browser/AppShutdown.h"
#include "browser/PavoCefHandler.h"
#include "engine/webkit/tasks_glib.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"
#include "tests/browser/FakeBrowser.h"
#include "tests/quoraxlib/TempDir.h"

using namespace browser;

namespace {

// Accepts one connection and keeps its request head; answers it, or holds it unanswered.
class LoopbackServer {
public:
    explicit LoopbackServer(bool answer) : answer_(answer) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (connection_ >= 0)
                shutdown(connection_, SHUT_RDWR);
        }
        close(listener_);
        thread_.join();
    }

    int port() const { return port_; }
    std::wstring url(const char* path) const {
        return L"http://127.0.0.1:" + std::to_wstring(port_) + L"/" + quoraxlib::toWide(path, true);
    }
    std::string head() {
        std::lock_guard<std::mutex> guard(lock_);
        return head_;
    }

private:
    void serve() {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        {
            std::lock_guard<std::mutex> guard(lock_);
            connection_ = connection;
        }
        std::string received;
        char buffer[4096];
        while (received.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(count));
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            head_ = received;
        }
        if (answer_) {
            const std::string response = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send(connection, response.data(), response.size(), MSG_NOSIGNAL);
        } else {
            // Held open and silent until the client gives up or the server ends.
            while (recv(connection, buffer, sizeof buffer, 0) > 0) {}
        }
        std::lock_guard<std::mutex> guard(lock_);
        close(connection);
        connection_ = -1;
    }

    bool answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::string head_;     // guarded by lock_
    int connection_ = -1;  // guarded by lock_
};

using quoraxlib_test::readFile;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The UI thread is a worker of the test's own; the test thread waits for the program's end.
class BeaconTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every address here is on the loopback: the system's proxy lookup (thread pools of
        // uninstrumented libraries) has nothing to add.
        ::setenv("GIO_USE_PROXY_RESOLVER", "dummy", 1);
        setQuitAction([this] {
            ++quits_;
            std::lock_guard<std::mutex> guard(quitLock_);
            quitChanged_.notify_all();
        });
        ASSERT_TRUE(ui_.start());
        char pattern[] = "/tmp/pavo-beacon-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = pattern;
        logPath_ = root_ + "/program.log";
        quoraxlib::logWriter().setPath(quoraxlib::toWide(logPath_, true));
        ASSERT_TRUE(quoraxlib::logWriter().open());
    }
    void TearDown() override {
        ui_.stop();
        setQuitAction(nullptr);
        setBeaconIdentity({});
        quoraxlib::logWriter().close();
        quoraxlib::removePath(quoraxlib::toWide(root_, true));
    }

    void onUi(std::function<void()> task) { ASSERT_TRUE(engine::postTask(engine::ThreadId::UI, std::move(task))); }
    // Waits until the program would quit (bounded, so a fault fails instead of hanging).
    void waitForQuit() {
        std::unique_lock<std::mutex> guard(quitLock_);
        quitChanged_.wait_for(guard, std::chrono::seconds(20), [this] { return quits_ > 0; });
        ASSERT_EQ(quits_, 1);
    }
    // Lets the UI thread run a while, so that a late timer of the beacon would fire.
    void letTimersFire(int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::promise<void> drained;
        onUi([&drained] { drained.set_value(); });
        drained.get_future().wait();
    }

    std::string programLog() { return readFile(logPath_); }

    // With .pavoconfig holding `config`, the user "ann lee" known (key "k&1"), the one browser
    // opens and closes; the quits counted right after the close.
    int closeTheOnlyBrowserFor(const std::string& config) {
        const std::string home = root_ + "/home";
        mkdir(home.c_str(), 0700);
        std::ofstream(home + "/.pavoconfig") << config;
        setenv("HOME", home.c_str(), 1);
        resetConfig();
        auto handler = std::make_shared<PavoCefHandler>();
        auto message = engine::ProcessMessage::create(messages::kUserLoggedInRequest);
        message->getArgumentList().setString(0, L"ann lee");
        message->getArgumentList().setString(1, L"Closed app");
        message->getArgumentList().setString(2, L"k&1");
        auto main = std::make_shared<FakeBrowser>(1, false);
        std::promise<int> quitsAtClose;
        onUi([&] {
            EXPECT_TRUE(handler->OnProcessMessageReceived(nullptr, engine::ProcessId::WebProcess, message));
            handler->OnAfterCreated(main);
            handler->OnBeforeClose(main);
            quitsAtClose.set_value(quits_);
        });
        return quitsAtClose.get_future().get();
    }

    std::atomic<int> quits_{0};
    std::mutex quitLock_;
    std::condition_variable quitChanged_;
    engine::webkit::WorkerThread ui_{engine::ThreadId::UI, L"TestUI"};
    std::string root_;
    std::string logPath_;
};

TEST(BeaconAddress, ValuesArePercentEncodedInTheFixedOrder) {
    const struct {
        BeaconIdentity identity;
        const wchar_t* query;
    } cases[] = {
        {{L"ann", L"Quit", L"abc123"}, L"?_k=abc123&_n=Quit&_p=ann&_d=1&_t=1700000000"},
        // An "&", "=", "#" or a blank in a value must not add or change a parameter.
        {{L"ann & bob", L"Quit app", L"k=1&_p=eve"},
         L"?_k=k%3D1%26_p%3Deve&_n=Quit%20app&_p=ann%20%26%20bob&_d=1&_t=1700000000"},
        {{L"zoë+1#x", L"a/b?c", L"-._~"}, L"?_k=-._~&_n=a%2Fb%3Fc&_p=zo%C3%AB%2B1%23x&_d=1&_t=1700000000"},
        {{L"", L"", L""}, L"?_k=&_n=&_p=&_d=1&_t=1700000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildBeaconUrl(L"http://beacon.test/e", c.identity, 1700000000),
                  std::wstring(L"http://beacon.test/e") + c.query);
}

TEST_F(BeaconTest, IdentityMessageIsKeptForTheEnd) {
    engine::MessageDispatcher dispatcher(messages::namesTo(messages::Direction::ToProgram), L"the program");
    installBeaconMessageHandler(dispatcher);
    EXPECT_FALSE(beaconUserKnown());
    auto message = engine::ProcessMessage::create(messages::kUserLoggedInRequest);
    message->getArgumentList().setString(0, L"ann");
    message->getArgumentList().setString(1, L"Quit");
    message->getArgumentList().setString(2, L"key");
    EXPECT_TRUE(dispatcher.dispatch(nullptr, message));
    EXPECT_TRUE(beaconUserKnown());
    EXPECT_EQ(beaconIdentity().eventName, L"Quit");
    EXPECT_EQ(beaconIdentity().key, L"key");
    message->getArgumentList().setString(0, L"");
    dispatcher.dispatch(nullptr, message);
    EXPECT_FALSE(beaconUserKnown());
}

TEST_F(BeaconTest, QuitsOnceWhenTheServerAnswers) {
    LoopbackServer server(true);
    onUi([&server] { AppSendBeacon(server.url("e?_k=a&_d=1"), 300); });
    waitForQuit();
    letTimersFire(400);
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(server.head().substr(0, server.head().find("\r\n")), "GET /e?_k=a&_d=1 HTTP/1.1");
    const std::string log = programLog();
    EXPECT_LT(log.find("Sending Kissmetrics beacon."), log.find("AppSendBeacon completed."));
    EXPECT_EQ(occurrences(log, "AppSendBeacon completed."), 1u);
    EXPECT_NE(log.find("beacon, AppSendBeacon ("), std::string::npos);
    EXPECT_NE(log.find("beacon, BeaconRequestClient::OnRequestComplete ("), std::string::npos);
}

TEST_F(BeaconTest, QuitsAtTheTimeLimitWhenTheServerNeverAnswers) {
    LoopbackServer server(false);
    onUi([&server] { AppSendBeacon(server.url("e"), 100); });
    waitForQuit();
    EXPECT_EQ(occurrences(programLog(), "AppSendBeacon completed."), 1u);
}

TEST_F(BeaconTest, QuitsWhenNothingListens) {
    int port = 0;
    {
        LoopbackServer closed(true);
        port = closed.port();
    }
    onUi([port] { AppSendBeacon(L"http://127.0.0.1:" + std::to_wstring(port) + L"/e", kBeaconTimeLimitMs); });
    waitForQuit();
}

// The close sequence: the last browser's close sends the beacon for the known user to the
// configured address, and the program ends when it completes, not before.
TEST_F(BeaconTest, LastBrowserClosedSendsTheConfiguredBeacon) {
    LoopbackServer server(true);
    const std::int64_t before = static_cast<std::int64_t>(time(nullptr));
    EXPECT_EQ(closeTheOnlyBrowserFor("{\"beacon_url\": \"" + quoraxlib::toNarrow(server.url("e"), true) + "\"}"), 0);
    waitForQuit();
    resetConfig();

    const std::regex request(R"(GET /e\?_k=k%261&_n=Closed%20app&_p=ann%20lee&_d=1&_t=(\d+) HTTP/1\.1\r\n)");
    std::smatch match;
    const std::string head = server.head();
    ASSERT_TRUE(std::regex_search(head, match, request)) << head;
    EXPECT_GE(std::stoll(match[1]), before);
    EXPECT_LE(std::stoll(match[1]), before + 60);
}

// Nothing leaves the machine unasked: without "beacon_url" a known user's close quits at once.
TEST_F(BeaconTest, WithoutAConfiguredAddressTheLastCloseQuitsAtOnceAndSendsNothing) {
    EXPECT_EQ(closeTheOnlyBrowserFor("{}"), 1);
    EXPECT_TRUE(getBeaconUrlSetting().empty());
    resetConfig();
    EXPECT_EQ(programLog().find("Sending Kissmetrics beacon."), std::string::npos);
}

}  // namespace
