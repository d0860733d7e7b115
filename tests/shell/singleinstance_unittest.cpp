#include "shell/singleinstance.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "quoraxlib/text.h"

using namespace shell;

namespace {

TEST(HandOverText, RoundTripsTokensAndArguments) {
    const HandOver cases[] = {
        {{}, ""},
        {{L"mailto:a@example.com"}, "token-1"},
        {{L"--cache-path=/x", L"mailto:\u00e9@example.com?subject=a b", L""}, ""},
    };
    for (const HandOver& c : cases) {
        HandOver back;
        ASSERT_TRUE(decodeHandOver(encodeHandOver(c), back));
        EXPECT_EQ(back.arguments, c.arguments);
        EXPECT_EQ(back.activationToken, c.activationToken);
    }
}

TEST(HandOverText, MalformedTextIsRefused) {
    HandOver out;
    EXPECT_FALSE(decodeHandOver("", out));
    EXPECT_FALSE(decodeHandOver(std::string("token\0arg", 9), out));
}

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pavo-instance-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::wstring dir() const { return quoraxlib::toWide(dir_, true); }
    std::string dir_;
};

TEST(Instance, WithoutADirectoryEveryInstanceRunsAloneAndNobodyListens) {
    SingleInstance first(L"");
    SingleInstance second(L"");
    EXPECT_TRUE(first.acquire());
    EXPECT_TRUE(second.acquire());
    EXPECT_FALSE(first.listen([](const HandOver&) {}));
    EXPECT_FALSE(second.handOver(HandOver{{L"mailto:a@example.com"}, ""}, 0));
}

TEST_F(InstanceTest, OnlyOneHolderAndTheSecondHandsOverToTheFirst) {
    SingleInstance first(dir());
    ASSERT_TRUE(first.acquire());
    SingleInstance second(dir());
    EXPECT_FALSE(second.acquire());

    HandOver sent{{L"mailto:someone@example.com"}, "startup-token"};
    EXPECT_FALSE(second.handOver(sent, 0));  // nobody listens yet: nothing delivered

    std::vector<HandOver> received;
    ASSERT_TRUE(first.listen([&](const HandOver& handOver) { received.push_back(handOver); }));
    struct stat info {};
    ASSERT_EQ(::stat((dir_ + "/pavo.sock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The second waits for the acknowledgement, which the first sends from its loop.
    bool handedOver = false;
    std::thread sender([&] { handedOver = second.handOver(sent); });
    while (received.empty())
        g_main_context_iteration(nullptr, TRUE);
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {}
    sender.join();
    EXPECT_TRUE(handedOver);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments, sent.arguments);
    EXPECT_EQ(received[0].activationToken, "startup-token");

    first.release();
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/pavo.sock"));
    SingleInstance third(dir());
    EXPECT_TRUE(third.acquire());
}

// A raw client of the hand-over socket that sends nothing.
int idleClient(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the first instance has closed the client's connection.
bool closedByServer(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Runs the loop until the condition holds or limitMs pass.
void iterateUntil(const std::function<bool()>& condition, int limitMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
}

// A hand-over made on another thread while this one runs the first instance's loop: the second
// instance blocks until it is acknowledged.
bool handOverWhileServing(SingleInstance& second, const HandOver& handOver, int retryMs) {
    bool handedOver = false;
    bool ended = false;
    std::thread sender([&] {
        handedOver = second.handOver(handOver, retryMs);
        ended = true;
    });
    iterateUntil([&] { return ended; });
    sender.join();
    return handedOver;
}

void sendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// A flood of idle connections kept a real hand-over out (refused and lost while the second
// instance said it had handed over): idle ones give way, oldest first, and those that are
// sending are never closed for another.
TEST_F(InstanceTest, IdleConnectionsGiveWayToARealHandOver) {
    SingleInstance first(dir());
    ASSERT_TRUE(first.acquire());
    std::vector<HandOver> received;
    ASSERT_TRUE(first.listen([&](const HandOver& handOver) { received.push_back(handOver); }));
    const std::size_t cap = SingleInstance::kMaxPendingHandOvers;
    std::vector<int> idle;
    for (std::size_t i = 0; i < 3 * cap; ++i) {
        idle.push_back(idleClient(dir_ + "/pavo.sock"));
        ASSERT_GE(idle.back(), 0);
        iterateUntil([&] { return i < cap || closedByServer(idle[i - cap]); });
    }
    // The oldest gave way to the newer ones; the newest are still being waited for.
    EXPECT_TRUE(closedByServer(idle[0]) && closedByServer(idle[2 * cap - 1]));
    EXPECT_FALSE(closedByServer(idle[2 * cap]) || closedByServer(idle.back()));

    SingleInstance second(dir());
    EXPECT_TRUE(handOverWhileServing(second, HandOver{{L"mailto:real@example.com"}, ""}, 5000));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments, std::vector<std::wstring>{L"mailto:real@example.com"});
    for (int fd : idle)
        ::close(fd);

    // All room taken by connections that are sending: the new one is refused, and the second
    // instance, never acknowledged, gives up after its retries.
    std::vector<int> sending;
    for (std::size_t i = 0; i < cap; ++i) {
        sending.push_back(idleClient(dir_ + "/pavo.sock"));
        sendAll(sending.back(), std::string("\0mailto:", 8));
    }
    iterateUntil([] { return false; }, 300);
    EXPECT_FALSE(handOverWhileServing(second, HandOver{{L"mailto:refused@example.com"}, ""}, 600));
    EXPECT_EQ(received.size(), 1u);
    EXPECT_FALSE(std::any_of(sending.begin(), sending.end(), closedByServer));
    for (int fd : sending)
        ::close(fd);
}

// Hand-overs reach the page in the order they began to arrive, and only once acknowledged does
// the sender take it as done; a connection closed early is no hand-over.
TEST_F(InstanceTest, HandOversAreDeliveredInArrivalOrderAndAcknowledged) {
    SingleInstance first(dir());
    ASSERT_TRUE(first.acquire());
    std::vector<std::wstring> received;
    ASSERT_TRUE(first.listen([&](const HandOver& handOver) { received.push_back(handOver.arguments.at(0)); }));
    const int early = idleClient(dir_ + "/pavo.sock");
    const int late = idleClient(dir_ + "/pavo.sock");
    sendAll(early, std::string("\0mailto:early", 13));
    iterateUntil([] { return false; }, 200);
    sendAll(late, encodeHandOver(HandOver{{L"mailto:late@example.com"}, ""}));
    ::shutdown(late, SHUT_WR);
    iterateUntil([] { return false; }, 300);
    EXPECT_TRUE(received.empty()) << "the later one waits for the one that began first";
    sendAll(early, std::string("@example.com\0", 13));
    ::shutdown(early, SHUT_WR);
    iterateUntil([&] { return received.size() == 2; });
    EXPECT_EQ(received, (std::vector<std::wstring>{L"mailto:early@example.com", L"mailto:late@example.com"}));
    for (int fd : {early, late}) {
        char answer = 0;
        EXPECT_EQ(::recv(fd, &answer, 1, 0), 1);
        EXPECT_EQ(answer, '\x06');
        ::close(fd);
    }
    const int malformed = idleClient(dir_ + "/pavo.sock");
    sendAll(malformed, "no zero byte");
    ::shutdown(malformed, SHUT_WR);
    iterateUntil([&] { return closedByServer(malformed); });
    EXPECT_TRUE(closedByServer(malformed)) << "closed without an acknowledgement";
    ::close(malformed);
    EXPECT_EQ(received.size(), 2u);
}

// The first-run relocation removes the data directory, where the lock lives without a runtime
// directory: the lock taken again keeps later instances out.
TEST_F(InstanceTest, ALockRemovedWithItsDirectoryIsTakenAgain) {
    const std::string data = dir_ + "/Data";
    SingleInstance first(quoraxlib::toWide(data, true));
    std::filesystem::create_directory(data);
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.renewLock()) << "a lock still in place is kept";
    std::filesystem::remove_all(data);

    EXPECT_TRUE(first.renewLock());
    EXPECT_TRUE(std::filesystem::exists(data + "/pavo.lock"));
    SingleInstance second(quoraxlib::toWide(data, true));
    EXPECT_FALSE(second.acquire());

    std::filesystem::remove_all(data);
    SingleInstance early(quoraxlib::toWide(data, true));
    std::filesystem::create_directory(data);
    ASSERT_TRUE(early.acquire());
    EXPECT_FALSE(first.renewLock()) << "another process came first";
}

}  // namespace
