#include "core/sockutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "tests/core/LogCapture.h"

using namespace core;

namespace {

// 127.0.0.1:port.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::uint16_t localPort(int s) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A blocking client socket connected to 127.0.0.1:port, or -1.
int connectClient(std::uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A listening socket on a free loopback port, the port in *port.
int listenAnywhere(std::uint16_t* port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(0);
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(s, 16) != 0) {
        close(s);
        return -1;
    }
    *port = localPort(s);
    return s;
}

// A client socket connected to 127.0.0.1:port from 127.0.0.1:from, a port that other
// connections may share as long as their far ends differ (as the kernel does with its own
// choice of ports), or -1.
int connectFrom(std::uint16_t from, std::uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in source = loopback(from);
    const sockaddr_in target = loopback(port);
    if (bind(s, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A forked process that holds a connection from 127.0.0.1:from to 127.0.0.1:port until the
// object goes.
class StrangerConnection {
public:
    StrangerConnection(std::uint16_t from, std::uint16_t port) {
        int connected[2];
        if (pipe(connected) != 0 || pipe(release_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            const char ok = connectFrom(from, port) >= 0 ? 'y' : 'n';
            (void)!write(connected[1], &ok, 1);
            char done;
            (void)!read(release_[0], &done, 1);
            _exit(0);
        }
        char ok = 0;
        connected_ = pid_ > 0 && read(connected[0], &ok, 1) == 1 && ok == 'y';
        close(connected[0]);
        close(connected[1]);
    }
    ~StrangerConnection() {
        const char done = 'x';
        (void)!write(release_[1], &done, 1);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        close(release_[0]);
        close(release_[1]);
    }
    bool connected() const { return connected_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool connected_ = false;
};

bool hasFlags(int fd, int statusFlag, int descriptorFlag) {
    return (fcntl(fd, F_GETFL) & statusFlag) && (fcntl(fd, F_GETFD) & descriptorFlag);
}

// A clock that only moves when the wait pauses; onPause runs before each pause returns.
struct FakeClock {
    std::uint32_t now = 0;
    int pauses = 0;
    std::function<void(int)> onPause;
    ConnectWait wait() {
        ConnectWait w;
        w.tickCount = [this] { return now; };
        w.pause = [this](socket_t, std::uint32_t ms) {
            ++pauses;
            now += ms;
            if (onPause)
                onPause(pauses);
        };
        return w;
    }
};

// The wait on the listener, with this process's own connection made at its first pause, that is
// once what came before has been refused.
socket_t waitMakingOwnConnectionAtFirstPause(socket_t listener, std::uint16_t port, int& own) {
    FakeClock clock;
    clock.onPause = [&](int) {
        if (own < 0)
            own = connectClient(port);
    };
    return w32_waitconnect_local_socket(listener, clock.wait());
}

TEST(LocalSocket, CreateListensOnALoopbackPortAndTheWaitAcceptsIt) {
    socket_t listener = invalidSocket;
    std::uint16_t port = 0;
    ASSERT_TRUE(w32_create_local_socket(listener, port));
    EXPECT_NE(port, 0);
    EXPECT_TRUE(hasFlags(listener, O_NONBLOCK, FD_CLOEXEC));

    const int client = connectClient(port);
    ASSERT_GE(client, 0);
    const socket_t connection = w32_waitconnect_local_socket(listener);
    ASSERT_NE(connection, invalidSocket);
    EXPECT_TRUE(hasFlags(connection, O_NONBLOCK, FD_CLOEXEC)) << "accepted sockets do not inherit these here";

    EXPECT_TRUE(w32_send_signal(connection));
    EXPECT_TRUE(w32_send_signal(connection));
    unsigned char bytes[4] = {};
    ASSERT_EQ(recv(client, bytes, sizeof bytes, MSG_WAITALL | MSG_DONTWAIT), 2);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 1);

    EXPECT_LT(connectClient(port), 0) << "the listening socket is closed after the wait";
    close(client);
    w32_close_socket(connection);
}

// Another process connects first, twice; both are closed, one line is logged, and the wait then
// takes this process's own connection.
TEST(LocalSocket, AConnectionFromAnotherProcessIsRefusedAndTheWaitGoesOn) {
    socket_t listener = invalidSocket;
    std::uint16_t port = 0;
    ASSERT_TRUE(w32_create_local_socket(listener, port));
    int connected[2];
    int release[2];
    ASSERT_EQ(pipe(connected), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t stranger = fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
        const int first = connectClient(port);
        const int second = connectClient(port);
        const char ok = first >= 0 && second >= 0 ? 'y' : 'n';
        (void)!write(connected[1], &ok, 1);
        char done;
        (void)!read(release[0], &done, 1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(connected[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    LogCapture log;
    int own = -1;
    const socket_t connection = waitMakingOwnConnectionAtFirstPause(listener, port, own);
    const char done = 'x';
    (void)!write(release[1], &done, 1);
    waitpid(stranger, nullptr, 0);
    for (int fd : {connected[0], connected[1], release[0], release[1]})
        close(fd);
    ASSERT_NE(connection, invalidSocket);
    sockaddr_in peer{}, local{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    length = sizeof local;
    ASSERT_EQ(getsockname(own, reinterpret_cast<sockaddr*>(&local), &length), 0);
    EXPECT_EQ(peer.sin_port, local.sin_port);
    const std::vector<std::string> texts = log.texts();
    EXPECT_EQ(
        std::count(texts.begin(), texts.end(), "Refused a signal connection that does not come from this process."), 1);
    close(own);
    w32_close_socket(connection);
}

// A port is shared by connections with different far ends, another process's among them: the
// check tells them apart by both ends. Where a connection is found by its port alone, the table's
// order decides, and over a few ports that goes wrong both ways.
TEST(LocalSocket, APortSharedWithAnotherProcessDecidesNothing) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // Each case's connection elsewhere has its own far end: a closed one waits out its time.
        std::uint16_t elsewhere[2] = {};
        const int others[2] = {listenAnywhere(&elsewhere[0]), listenAnywhere(&elsewhere[1])};
        ASSERT_GE(std::min(others[0], others[1]), 0);
        std::uint16_t shared = 0;
        close(listenAnywhere(&shared));

        {
            // Our own connection, from a port a stranger's connection elsewhere also uses.
            socket_t listener = invalidSocket;
            std::uint16_t port = 0;
            ASSERT_TRUE(w32_create_local_socket(listener, port));
            StrangerConnection stranger(shared, elsewhere[0]);
            ASSERT_TRUE(stranger.connected());
            const int own = connectFrom(shared, port);
            ASSERT_GE(own, 0);
            LogCapture log;
            FakeClock clock;
            const socket_t connection = w32_waitconnect_local_socket(listener, clock.wait());
            EXPECT_NE(connection, invalidSocket) << "our own connection was refused";
            EXPECT_TRUE(log.texts().empty());
            w32_close_socket(connection);
            close(own);
        }
        {
            // A stranger's connection, from a port our own connection elsewhere also uses.
            socket_t listener = invalidSocket;
            std::uint16_t port = 0;
            ASSERT_TRUE(w32_create_local_socket(listener, port));
            const int ours = connectFrom(shared, elsewhere[1]);
            ASSERT_GE(ours, 0);
            StrangerConnection stranger(shared, port);
            ASSERT_TRUE(stranger.connected());
            LogCapture log;
            int own = -1;
            const socket_t connection = waitMakingOwnConnectionAtFirstPause(listener, port, own);
            ASSERT_NE(connection, invalidSocket);
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            ASSERT_EQ(getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length), 0);
            EXPECT_EQ(ntohs(peer.sin_port), localPort(own)) << "the stranger's connection was taken";
            EXPECT_EQ(log.texts(),
                      std::vector<std::string>{"Refused a signal connection that does not come from this process."});
            w32_close_socket(connection);
            close(own);
            close(ours);
        }
        close(others[0]);
        close(others[1]);
    }
}

TEST(LocalSocket, LateClientIsTakenAtTheNextPoll) {
    socket_t listener = invalidSocket;
    std::uint16_t port = 0;
    ASSERT_TRUE(w32_create_local_socket(listener, port));
    int client = -1;
    FakeClock clock;
    clock.onPause = [&](int pauses) {
        if (pauses == 20)  // two seconds into the wait
            client = connectClient(port);
    };
    const socket_t connection = w32_waitconnect_local_socket(listener, clock.wait());
    ASSERT_NE(connection, invalidSocket);
    EXPECT_EQ(clock.pauses, 20);
    EXPECT_GE(client, 0);
    close(client);
    w32_close_socket(connection);
}

TEST(LocalSocket, WaitEndsAfterSixtySecondsWhereverTheCounterStands) {
    const std::uint32_t starts[] = {0, 0xFFFFFFFFu - 30000u, 0xFFFFFFFFu, 0x7FFFFFFFu};
    for (std::uint32_t start : starts) {
        SCOPED_TRACE(start);
        LogCapture log;
        socket_t listener = invalidSocket;
        std::uint16_t port = 0;
        ASSERT_TRUE(w32_create_local_socket(listener, port));
        FakeClock clock;
        clock.now = start;
        EXPECT_EQ(w32_waitconnect_local_socket(listener, clock.wait()), invalidSocket);
        EXPECT_EQ(clock.pauses, 600) << "60,000 ms in polls of 100 ms";
        EXPECT_LT(connectClient(port), 0) << "the port no longer accepts connections";
        EXPECT_TRUE(log.entries().empty()) << "a timeout is the caller's to log";
    }
}

TEST(LocalSocket, WaitStopsOnceNobodyCanConnectButTakesAConnectionMadeBefore) {
    struct Case {
        bool clientFirst;
        int abandonedAfterPauses;
        bool accepted;
        int pauses;
    };
    const Case cases[] = {
        {false, 3, false, 3},  // the peer ended three polls in: no minute-long wait
        {false, 0, false, 0},  // ended before the wait began
        {true, 0, true, 0},    // it connected, then ended: the connection is still taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.abandonedAfterPauses);
        socket_t listener = invalidSocket;
        std::uint16_t port = 0;
        ASSERT_TRUE(w32_create_local_socket(listener, port));
        const int client = c.clientFirst ? connectClient(port) : -1;
        FakeClock clock;
        ConnectWait wait = clock.wait();
        wait.abandoned = [&] { return clock.pauses >= c.abandonedAfterPauses; };
        const socket_t connection = w32_waitconnect_local_socket(listener, wait);
        EXPECT_EQ(connection != invalidSocket, c.accepted);
        EXPECT_EQ(clock.pauses, c.pauses);
        EXPECT_LT(connectClient(port), 0) << "the listening socket is closed in every outcome";
        w32_close_socket(connection);
        if (client >= 0)
            close(client);
    }
}

TEST(LocalSocket, WaitOnAClosedSocketFailsAtOnce) {
    LogCapture log;
    socket_t listener = invalidSocket;
    std::uint16_t port = 0;
    ASSERT_TRUE(w32_create_local_socket(listener, port));
    close(listener);
    FakeClock clock;
    EXPECT_EQ(w32_waitconnect_local_socket(listener, clock.wait()), invalidSocket);
    EXPECT_EQ(clock.pauses, 0);
    EXPECT_EQ(log.entries(), std::vector<std::string>{
                                 quoraxlib::formatNarrowString("sockutil_win32, w32_waitconnect_local_socket (#): "
                                                               "accept() failed, error code %d",
                                                               EBADF)});
}

TEST(LocalSocket, SignalToAPeerThatHasGoneFailsWithoutSigpipe) {
    // With the default action a SIGPIPE would end this test program.
    struct sigaction defaultAction {
    }, saved{};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaultAction, &saved);

    socket_t listener = invalidSocket;
    std::uint16_t port = 0;
    ASSERT_TRUE(w32_create_local_socket(listener, port));
    const int client = connectClient(port);
    const socket_t connection = w32_waitconnect_local_socket(listener);
    ASSERT_NE(connection, invalidSocket);
    close(client);

    // The first send after the peer's close may still be taken by the kernel; the reset it
    // provokes makes the next ones fail with EPIPE.
    bool failed = false;
    for (int i = 0; i < 1000 && !failed; ++i)
        failed = !w32_send_signal(connection);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(w32_send_signal(connection));
    w32_close_socket(connection);
    sigaction(SIGPIPE, &saved, nullptr);
}

TEST(LocalSocket, SignalOnNoSocketFails) {
    EXPECT_FALSE(w32_send_signal(invalidSocket));
    w32_close_socket(invalidSocket);
}

}  // namespace
