#include "shell/singleinstance.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <set>

#include "quoraxlib/directories.h"
#include "quoraxlib/gobject_ptr_glib.h"
#include "quoraxlib/log.h"

namespace shell {

namespace {

// A hand-over larger than this is not an argument list.
constexpr std::size_t kMaxHandOver = 1 << 20;

struct Connection;

// The first instance's side; UI thread.
struct Listener {
    std::function<void(const HandOver&)> received;
    std::set<Connection*> pending;  // connections being read
    int deadlineMs = SingleInstance::kHandOverDeadlineMs;
    bool refusedBusy = false;  // one log line per run of refusals
};

struct Connection {
    GSocketConnection* connection;
    std::string bytes;
    char buffer[4096];
    Listener* listener;  // null once the listener has gone
    GCancellable* cancellable;
    guint deadline = 0;  // the timer that ends a hand-over that takes too long
    bool late = false;
};

// The connection is closed at once, not whenever the last reference goes.
void finish(Connection* state) {
    if (state->deadline)
        g_source_remove(state->deadline);
    g_io_stream_close(G_IO_STREAM(state->connection), nullptr, nullptr);
    g_object_unref(state->connection);
    g_object_unref(state->cancellable);
    if (state->listener)
        state->listener->pending.erase(state);
    delete state;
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
        state->bytes.append(state->buffer, static_cast<std::size_t>(count));
        readMore(state);
        return;
    }
    if (state->late) {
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
        } else if (decodeHandOver(state->bytes, handOver)) {
            QLOG(L"A second instance handed over %d arguments.", static_cast<int>(handOver.arguments.size()));
            state->listener->received(handOver);
        } else
            QLOG(L"A second instance sent a malformed command line; ignored.");
    }
    finish(state);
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
        if (!listener->refusedBusy)
            QLOG(L"Refused a hand-over: %d are being read already.", static_cast<int>(listener->pending.size()));
        listener->refusedBusy = true;
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    listener->refusedBusy = false;
    auto* state = new Connection{G_SOCKET_CONNECTION(g_object_ref(connection)), {}, {}, listener, g_cancellable_new()};
    listener->pending.insert(state);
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
    quoraxlib::createDirectoryTree(data_->directory);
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

bool SingleInstance::handOver(const HandOver& handOver) {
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
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        QLOG(L"The running instance does not listen yet: nothing handed over.");
        ::close(fd);
        return false;
    }
    const std::string bytes = encodeHandOver(handOver);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        sent += static_cast<std::size_t>(written);
    }
    ::close(fd);
    if (sent != bytes.size())
        QLOG(L"Unable to hand the command line over completely.");
    return sent == bytes.size();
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
