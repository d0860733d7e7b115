#include "shell/singleinstance.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

#include "quoraxlib/directories.h"
#include "quoraxlib/gobject_ptr_glib.h"
#include "quoraxlib/log.h"

namespace shell {

namespace {

// A hand-over larger than this is not an argument list.
constexpr std::size_t kMaxHandOver = 1 << 20;
// What the first instance answers once it has taken a hand-over.
constexpr char kAcknowledgement = '\x06';

struct Connection;

// The first instance's side; UI thread.
struct Listener {
    std::function<void(const HandOver&)> received;
    std::set<Connection*> pending;     // connections being read
    std::deque<Connection*> arrived;   // those that have sent something, in that order
    std::deque<Connection*> accepted;  // all pending ones, oldest first
    int deadlineMs = SingleInstance::kHandOverDeadlineMs;
    bool refusedBusy = false;  // one log line per run of refusals
    bool closedIdle = false;   // likewise for idle connections closed to make room
};

struct Connection {
    GSocketConnection* connection;
    std::string bytes;
    char buffer[4096];
    Listener* listener;  // null once the listener has gone
    GCancellable* cancellable;
    guint deadline = 0;  // the timer that ends a hand-over that takes too long
    bool late = false;
    bool evicted = false;  // closed to make room for another
    bool complete = false;
    HandOver handOver{};  // once complete
};

void forget(Listener* listener, Connection* state) {
    listener->pending.erase(state);
    for (std::deque<Connection*>* list : {&listener->arrived, &listener->accepted}) {
        for (auto at = list->begin(); at != list->end(); ++at) {
            if (*at == state) {
                list->erase(at);
                break;
            }
        }
    }
}

// The connection is closed at once, not whenever the last reference goes.
void finish(Connection* state) {
    if (state->deadline)
        g_source_remove(state->deadline);
    g_io_stream_close(G_IO_STREAM(state->connection), nullptr, nullptr);
    g_object_unref(state->connection);
    g_object_unref(state->cancellable);
    if (state->listener)
        forget(state->listener, state);
    delete state;
}

// Complete hand-overs go to the page in the order they began to arrive; each is acknowledged
// once delivered, so that its sender knows it was taken.
void deliverInOrder(Listener* listener) {
    while (!listener->arrived.empty() && listener->arrived.front()->complete) {
        Connection* state = listener->arrived.front();
        listener->arrived.pop_front();
        QLOG(L"A second instance handed over %d arguments.", static_cast<int>(state->handOver.arguments.size()));
        listener->received(state->handOver);
        GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(state->connection));
        g_output_stream_write_all(output, &kAcknowledgement, 1, nullptr, nullptr, nullptr);
        finish(state);
    }
}

gboolean onDeadline(gpointer data) {
    auto* state = static_cast<Connection*>(data);
    state->deadline = 0;
    state->late = true;
    g_cancellable_cancel(state->cancellable);
    return G_SOURCE_REMOVE;
}

void readMore(Connection* state);

void onRead(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<Connection*>(data);
    quoraxlib::GErrorOut error;
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, error.out());
    if (count > 0 && state->bytes.size() + static_cast<std::size_t>(count) <= kMaxHandOver) {
        if (state->bytes.empty() && state->listener)
            state->listener->arrived.push_back(state);
        state->bytes.append(state->buffer, static_cast<std::size_t>(count));
        readMore(state);
        return;
    }
    if (state->evicted) {
        // Said once when it was closed.
    } else if (state->late) {
        QLOG(L"A second instance did not send its command line in time; closed.");
    } else if (error) {
        // A read cancelled because the listener closed needs no line of its own.
        if (state->listener)
            QLOG(L"Unable to read a second instance's command line: %hs", error.message());
    } else if (count > 0) {
        QLOG(L"A second instance's command line is too long; ignored.");
    } else {
        HandOver handOver;
        if (!state->listener) {
            QLOG(L"A second instance's command line came after the listener closed; ignored.");
        } else if (!state->bytes.empty() && decodeHandOver(state->bytes, handOver)) {
            state->handOver = std::move(handOver);
            state->complete = true;
            if (state->deadline)
                g_source_remove(state->deadline);
            state->deadline = 0;
            deliverInOrder(state->listener);
            return;
        } else
            QLOG(L"A second instance sent a malformed command line; ignored.");
    }
    Listener* listener = state->listener;
    finish(state);
    if (listener)
        deliverInOrder(listener);
}

void readMore(Connection* state) {
    GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(state->connection));
    g_input_stream_read_async(input, state->buffer, sizeof state->buffer, G_PRIORITY_DEFAULT, state->cancellable,
                              onRead, state);
}

// Only processes of this user may hand over.
bool peerIsThisUser(GSocketConnection* connection) {
    GSocket* socket = g_socket_connection_get_socket(connection);
    quoraxlib::GErrorOut error;
    const quoraxlib::GObjectPtr<GCredentials> credentials(g_socket_get_credentials(socket, error.out()));
    if (!credentials) {
        QLOG(L"Unable to check a second instance's user: %hs", error.message());
        return false;
    }
    return g_credentials_get_unix_user(credentials.get(), nullptr) == ::getuid();
}

// Closing the connection (the service drops its reference when this returns) is the refusal.
gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    if (!peerIsThisUser(connection)) {
        QLOG(L"Refused a hand-over from a process of another user.");
        return TRUE;
    }
    if (listener->pending.size() >= SingleInstance::kMaxPendingHandOvers) {
        // Connections that have sent nothing yet give way, oldest first: a flood of idle ones
        // must not keep a real hand-over out.
        for (Connection* old : listener->accepted) {
            if (old->bytes.empty()) {
                if (!listener->closedIdle)
                    QLOG(L"Closed an idle hand-over connection to make room for a new one.");
                listener->closedIdle = true;
                old->evicted = true;
                forget(listener, old);
                g_cancellable_cancel(old->cancellable);
                break;
            }
        }
    }
    if (listener->pending.size() >= SingleInstance::kMaxPendingHandOvers) {
        if (!listener->refusedBusy)
            QLOG(L"Refused a hand-over: %d are being read already.", static_cast<int>(listener->pending.size()));
        listener->refusedBusy = true;
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    listener->refusedBusy = false;
    auto* state = new Connection{G_SOCKET_CONNECTION(g_object_ref(connection)), {}, {}, listener, g_cancellable_new()};
    listener->pending.insert(state);
    listener->accepted.push_back(state);
    state->deadline = g_timeout_add(static_cast<guint>(listener->deadlineMs), onDeadline, state);
    readMore(state);
    return TRUE;
}

}  // namespace

struct SingleInstance::PlatformData {
    std::wstring directory;
    int lockFd = -1;
    GSocketService* service = nullptr;
    Listener listener;
    bool ownsSocket = false;

    std::string lockPath() const { return quoraxlib::toNarrow(quoraxlib::joinPath(directory, L"pavo.lock"), true); }
    std::string socketPath() const { return quoraxlib::toNarrow(quoraxlib::joinPath(directory, L"pavo.sock"), true); }
};

void SingleInstance::setHandOverDeadline(int milliseconds) {
    data_->listener.deadlineMs = milliseconds;
}

std::string encodeHandOver(const HandOver& handOver) {
    std::string bytes = handOver.activationToken;
    bytes.push_back('\0');
    for (const std::wstring& argument : handOver.arguments) {
        bytes += quoraxlib::toNarrow(argument, true);
        bytes.push_back('\0');
    }
    return bytes;
}

bool decodeHandOver(const std::string& bytes, HandOver& handOver) {
    handOver = HandOver();
    if (bytes.empty() || bytes.back() != '\0')
        return false;
    std::size_t start = 0;
    bool first = true;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        const std::string field = bytes.substr(start, end - start);
        if (first)
            handOver.activationToken = field;
        else
            handOver.arguments.push_back(quoraxlib::toWide(field, true));
        first = false;
        start = end + 1;
    }
    return true;
}

SingleInstance::SingleInstance(std::wstring directory) : data_(std::make_unique<PlatformData>()) {
    data_->directory = std::move(directory);
}

SingleInstance::~SingleInstance() {
    release();
}

std::wstring SingleInstance::defaultDirectory() {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && quoraxlib::isDirectory(quoraxlib::toWide(runtime, true)))
        return quoraxlib::toWide(runtime, true);
    return quoraxlib::getDataDirectory();
}

bool SingleInstance::acquire() {
    if (data_->lockFd >= 0)
        return true;
    // Joined to an empty directory the lock would be made at the file system's root.
    if (data_->directory.empty()) {
        QLOG(L"No directory for the instance lock: this instance runs without one.");
        return true;
    }
    const std::string path = data_->lockPath();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        QLOG(L"Unable to open the instance lock %hs: %s", path.c_str(), quoraxlib::systemErrorText().c_str());
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return false;
        QLOG(L"Unable to take the instance lock %hs: error %d", path.c_str(), error);
        return true;
    }
    data_->lockFd = fd;
    return true;
}

bool SingleInstance::renewLock() {
    if (data_->lockFd < 0)
        return true;
    const std::string path = data_->lockPath();
    struct stat held, present;
    if (::fstat(data_->lockFd, &held) == 0 && ::stat(path.c_str(), &present) == 0 && held.st_dev == present.st_dev &&
        held.st_ino == present.st_ino)
        return true;
    quoraxlib::createPrivateDirectoryTree(data_->directory);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        QLOG(L"Unable to take the instance lock %hs again: %s", path.c_str(), quoraxlib::systemErrorText().c_str());
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(data_->lockFd);
    data_->lockFd = fd;
    return true;
}

namespace {

enum class Attempt { NotListening, Refused, Acknowledged };

// One connection: the hand-over, the end of it, then the first instance's acknowledgement;
// every wait ends by remainingMs.
Attempt tryHandOver(const sockaddr_un& address, const std::string& bytes, int remainingMs) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Attempt::NotListening;
    // A full listen queue makes connect wait: bounded like the rest.
    const timeval limit{remainingMs / 1000, (remainingMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return Attempt::NotListening;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        sent += static_cast<std::size_t>(written);
    }
    char answer = 0;
    bool acknowledged = false;
    if (sent == bytes.size() && ::shutdown(fd, SHUT_WR) == 0) {
        pollfd wait{fd, POLLIN, 0};
        acknowledged =
            ::poll(&wait, 1, remainingMs) == 1 && ::recv(fd, &answer, 1, 0) == 1 && answer == kAcknowledgement;
    }
    ::close(fd);
    return acknowledged ? Attempt::Acknowledged : Attempt::Refused;
}

}  // namespace

bool SingleInstance::handOver(const HandOver& handOver, int retryMs) {
    if (data_->directory.empty())
        return false;
    const std::string path = data_->socketPath();
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        QLOG(L"The instance socket path %hs is too long.", path.c_str());
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const std::string bytes = encodeHandOver(handOver);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs);
    Attempt last = Attempt::NotListening;
    for (;;) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        last = tryHandOver(address, bytes, static_cast<int>(std::max<long long>(remaining, 1000)));
        if (last == Attempt::Acknowledged)
            return true;
        if (std::chrono::steady_clock::now() + std::chrono::milliseconds(200) >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (last == Attempt::NotListening)
        QLOG(L"The running instance does not listen yet: nothing handed over.");
    else
        QLOG(L"The running instance did not take the command line: nothing handed over.");
    return false;
}

bool SingleInstance::listen(std::function<void(const HandOver&)> received) {
    if (data_->service)
        return true;
    if (data_->directory.empty())
        return false;
    const std::string path = data_->socketPath();
    // We hold the lock, so a socket file left there belongs to an instance that is gone.
    ::unlink(path.c_str());
    data_->listener.received = std::move(received);
    const quoraxlib::GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
    data_->service = g_socket_service_new();
    quoraxlib::GErrorOut error;
    const mode_t oldMask = ::umask(0177);
    const gboolean added =
        g_socket_listener_add_address(G_SOCKET_LISTENER(data_->service), address.get(), G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, error.out());
    ::umask(oldMask);
    if (!added) {
        QLOG(L"Unable to listen for second instances on %hs: %hs", path.c_str(), error.message());
        g_clear_object(&data_->service);
        return false;
    }
    ::chmod(path.c_str(), 0600);
    data_->ownsSocket = true;
    g_signal_connect(data_->service, "incoming", G_CALLBACK(onIncoming), &data_->listener);
    g_socket_service_start(data_->service);
    return true;
}

void SingleInstance::release() {
    // Hand-overs still being read end without a listener to deliver to.
    for (Connection* state : data_->listener.pending) {
        state->listener = nullptr;
        g_cancellable_cancel(state->cancellable);
    }
    data_->listener.pending.clear();
    data_->listener.arrived.clear();
    data_->listener.accepted.clear();
    if (data_->service) {
        g_socket_service_stop(data_->service);
        g_socket_listener_close(G_SOCKET_LISTENER(data_->service));
        g_clear_object(&data_->service);
    }
    if (data_->ownsSocket) {
        ::unlink(data_->socketPath().c_str());
        data_->ownsSocket = false;
    }
    if (data_->lockFd >= 0) {
        ::close(data_->lockFd);
        data_->lockFd = -1;
    }
}

}  // namespace shell
