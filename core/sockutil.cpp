#include "core/sockutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>

#include "core/sockpeer.h"
#include "quoraxlib/log.h"

// The unit name this file's log lines have always carried.
#define QLOG_SOCKET(format, ...) QLOG_UNIT("sockutil_win32", format, ##__VA_ARGS__)

namespace core {

namespace {

bool failCreate(socket_t& listenSocket, std::uint16_t& port) {
    close(listenSocket);
    listenSocket = invalidSocket;
    port = 0;
    return false;
}

// A pending error that belongs to one aborted connection, not to the listening socket.
bool isTransientAcceptError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED;
}

}  // namespace

std::uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

bool w32_create_local_socket(socket_t& listenSocket, std::uint16_t& port) {
    listenSocket = invalidSocket;
    port = 0;

    socket_t s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        QLOG_SOCKET(L"socket() returned an error: %d", errno);
        return false;
    }
    listenSocket = s;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;

    const int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        QLOG_SOCKET(L"setsockopt() returned an error: %d", errno);
        return failCreate(listenSocket, port);
    }
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        QLOG_SOCKET(L"bind() returned an error: %d", errno);
        return failCreate(listenSocket, port);
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        QLOG_SOCKET(L"getsockname() returned an error: %d", errno);
        return failCreate(listenSocket, port);
    }
    port = ntohs(bound.sin_port);
    int nonBlocking = 1;
    if (ioctl(s, FIONBIO, &nonBlocking) != 0) {
        QLOG_SOCKET(L"ioctlsocket(..., FIONBIO, ...) failed with error %d.", errno);
        return failCreate(listenSocket, port);
    }
    // Room for the Core's connection behind strangers' ones, which are refused one by one.
    if (listen(s, 16) != 0) {
        QLOG_SOCKET(L"listen() returned an error: %d", errno);
        return failCreate(listenSocket, port);
    }
    return true;
}

ConnectWait defaultConnectWait() {
    ConnectWait wait;
    wait.tickCount = tickCount;
    // Waiting in poll() rather than sleeping lets a connection be taken the moment it comes.
    wait.pause = [](socket_t listenSocket, std::uint32_t ms) {
        pollfd entry{listenSocket, POLLIN, 0};
        poll(&entry, 1, static_cast<int>(ms));
    };
    return wait;
}

socket_t w32_waitconnect_local_socket(socket_t listenSocket) {
    return w32_waitconnect_local_socket(listenSocket, defaultConnectWait());
}

socket_t w32_waitconnect_local_socket(socket_t listenSocket, const ConnectWait& wait) {
    socket_t result = invalidSocket;
    bool refusedOne = false;
    const std::uint32_t start = wait.tickCount();
    for (;;) {
        // Unsigned subtraction: a wrap of the counter does not end the wait early.
        if (static_cast<std::uint32_t>(wait.tickCount() - start) >= wait.timeoutMs)
            break;
        socket_t accepted = accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted >= 0 && isPeerInThisProcess(accepted)) {
            result = accepted;
            break;
        }
        if (accepted >= 0) {
            // Any local user can reach the port; only the Core, in this process, may have it.
            if (!refusedOne)
                QLOG_SOCKET(L"Refused a signal connection that does not come from this process.");
            refusedOne = true;
            close(accepted);
            continue;
        }
        const int error = errno;
        if (isTransientAcceptError(error)) {
            // Checked after the accept, so a connection made before the peer ended is still taken.
            if (wait.abandoned && wait.abandoned())
                break;
            wait.pause(listenSocket, wait.pollMs);
            continue;
        }
        QLOG_SOCKET(L"accept() failed, error code %d", error);
        break;
    }
    close(listenSocket);
    return result;
}

bool w32_send_signal(socket_t socket) {
    const unsigned char signal = 1;
    ssize_t sent;
    do {
        sent = send(socket, &signal, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == 1;
}

void w32_close_socket(socket_t socket) {
    if (socket != invalidSocket)
        close(socket);
}

}  // namespace core
