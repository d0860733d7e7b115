// One running instance per user: a lock file held while the first instance runs, and a socket
// beside it over which a second instance hands its arguments (and its activation token) over.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell {

struct HandOver {
    std::vector<std::wstring> arguments;  // the command-line tail, program name excluded
    std::string activationToken;          // empty when the starter gave none
};

// The hand-over as bytes: the token, then each argument, each followed by a zero byte (UTF-8).
std::string encodeHandOver(const HandOver& handOver);
// False for anything that is not such a text.
bool decodeHandOver(const std::string& bytes, HandOver& handOver);

class SingleInstance {
public:
    // directory: where the lock file "pavo.lock" and the socket "pavo.sock" live.
    explicit SingleInstance(std::wstring directory);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the lock (it is the first instance). A lock that cannot be
    // made at all counts as held, so that the program still starts.
    bool acquire();
    // The held lock file can go with its directory (the first-run relocation removes the data
    // directory): a new one is taken at the same place, so that later instances still see this
    // one. Nothing happens when no lock is held. False when another process took the new one first.
    bool renewLock();
    // Second instance: sends the hand-over to the first and waits for its acknowledgement,
    // trying again for retryMs when nobody listens, the connection is refused or no
    // acknowledgement comes. False when it was never acknowledged.
    bool handOver(const HandOver& handOver, int retryMs = kHandOverRetryMs);
    // First instance: receives hand-overs on the UI loop from processes of the same user, in the
    // order they began to arrive, and acknowledges each one delivered. A connection must deliver
    // its hand-over within the deadline and at most kMaxPendingHandOvers are read at once: the
    // oldest that has sent nothing is closed to make room, and when all are sending, the new one.
    bool listen(std::function<void(const HandOver&)> received);
    static constexpr std::size_t kMaxPendingHandOvers = 8;
    static constexpr int kHandOverDeadlineMs = 5000;
    static constexpr int kHandOverRetryMs = 5000;
    // Tests shorten the deadline; takes effect for connections accepted afterwards.
    void setHandOverDeadline(int milliseconds);
    void release();

    // $XDG_RUNTIME_DIR, else the data directory; empty when there is neither, and an instance
    // made with an empty directory takes no lock and listens nowhere.
    static std::wstring defaultDirectory();

private:
    struct PlatformData;
    std::unique_ptr<PlatformData> data_;
};

}  // namespace shell
