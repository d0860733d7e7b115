// The loopback "signal" connection to the Core: the host listens on 127.0.0.1, the Core
// connects, and every wake-up is one byte of value 1. Only the thread that created a socket
// uses it.
// BSD sockets here; the unit keeps its name because the log lines carry it as their source unit.
#pragma once

#include <cstdint>
#include <functional>

namespace core {

using socket_t = int;
inline constexpr socket_t invalidSocket = -1;

// A listening, non-blocking, close-on-exec socket on 127.0.0.1 and the port the system
// chose (never 0). On failure one log line, listenSocket = invalidSocket, port = 0 and no
// socket left open.
bool w32_create_local_socket(socket_t& listenSocket, std::uint16_t& port);

// How the connection wait keeps time; the default is the system's millisecond tick count,
// 100 ms polls and 60 seconds.
struct ConnectWait {
    std::function<std::uint32_t()> tickCount;  // wraps at 2^32
    // Waits up to ms for a connection on the listening socket (may return early).
    std::function<void(socket_t listenSocket, std::uint32_t ms)> pause;
    std::uint32_t timeoutMs = 60000;
    std::uint32_t pollMs = 100;
    // When set and true, nobody can connect any more (the Core has ended): stop waiting.
    std::function<bool()> abandoned;
};
ConnectWait defaultConnectWait();

// The accepted connection (non-blocking, close-on-exec), or invalidSocket when nobody
// connected in time or accepting failed. Only a connection from a socket of this process is
// taken: any other is closed (the first one logged) and the wait goes on within the same time.
// The listening socket is closed in every outcome.
socket_t w32_waitconnect_local_socket(socket_t listenSocket);
socket_t w32_waitconnect_local_socket(socket_t listenSocket, const ConnectWait& wait);

// Sends the one-byte signal; true when one byte was written. A peer that has gone away
// gives false, never SIGPIPE. Logs nothing: the caller names the failure.
bool w32_send_signal(socket_t socket);

// Closes a socket; invalidSocket is ignored.
void w32_close_socket(socket_t socket);

// Milliseconds of the monotonic clock, cut to 32 bits.
std::uint32_t tickCount();

}  // namespace core
