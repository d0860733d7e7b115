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
    EXPECT_FALSE(second.handOver(HandOver{{L"mailto:a@example.com"}, ""}));
}

TEST_F(InstanceTest, OnlyOneHolderAndTheSecondHandsOverToTheFirst) {
    SingleInstance first(dir());
    ASSERT_TRUE(first.acquire());
    SingleInstance second(dir());
    EXPECT_FALSE(second.acquire());

    HandOver sent{{L"mailto:someone@example.com"}, "startup-token"};
    EXPECT_FALSE(second.handOver(sent));  // nobody listens yet: nothing delivered

    std::vector<HandOver> received;
    ASSERT_TRUE(first.listen([&](const HandOver& handOver) { received.push_back(handOver); }));
    struct stat info {};
    ASSERT_EQ(::stat((dir_ + "/pavo.sock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(second.handOver(sent));
    while (received.empty())
        g_main_context_iteration(nullptr, TRUE);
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

void iterateUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
}

// Idle connections used to stay open for ever: past the cap they are closed at once, the rest
// at the deadline, and a real hand-over goes through once there is room again.
TEST_F(InstanceTest, IdleConnectionsAreCappedAndClosedAtTheDeadline) {
    SingleInstance first(dir());
    ASSERT_TRUE(first.acquire());
    first.setHandOverDeadline(2000);
    std::vector<HandOver> received;
    ASSERT_TRUE(first.listen([&](const HandOver& handOver) { received.push_back(handOver); }));
    std::vector<int> idle;
    for (std::size_t i = 0; i < SingleInstance::kMaxPendingHandOvers + 2; ++i) {
        idle.push_back(idleClient(dir_ + "/pavo.sock"));
        ASSERT_GE(idle.back(), 0);
    }
    // Accepted in the order they connected: the last two find no room.
    const std::size_t cap = SingleInstance::kMaxPendingHandOvers;
    iterateUntil([&] { return closedByServer(idle[cap]) && closedByServer(idle[cap + 1]); });
    EXPECT_TRUE(closedByServer(idle[cap]) && closedByServer(idle[cap + 1]));
    EXPECT_FALSE(closedByServer(idle[0]));
    iterateUntil([&] { return std::all_of(idle.begin(), idle.end(), closedByServer); });
    EXPECT_TRUE(std::all_of(idle.begin(), idle.end(), closedByServer));
    for (int fd : idle)
        ::close(fd);
    SingleInstance second(dir());
    EXPECT_TRUE(second.handOver(HandOver{{L"mailto:late@example.com"}, ""}));
    iterateUntil([&] { return !received.empty(); });
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments, std::vector<std::wstring>{L"mailto:late@example.com"});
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
