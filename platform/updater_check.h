// One check of the update feed: fetch it, read it, compare its newest version with ours. Made
// and answered on one of the program's named threads (the UI thread in the program).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/appcast.h"

namespace desktop {

struct UpdateCheckResult {
    enum class Kind { UpToDate, NewerVersion, Failed };
    Kind kind = Kind::Failed;
    AppcastItem newest;  // the feed's newest item, unless the check failed
    std::string error;   // why it failed, in words for the user (UTF-8)
};

class UpdateCheck {
public:
    using Done = std::function<void(const UpdateCheckResult&)>;

    virtual ~UpdateCheck() = default;

    // Starts fetching the feed at url (http or https) and answers done once, on the calling
    // thread: newer when the feed's newest version is above currentVersion. A server that has
    // not finished answering within timeoutMs fails the check. Null (with a log line) when the
    // calling thread is not a named thread; every other failure is an answer.
    static std::shared_ptr<UpdateCheck> start(const std::string& url, const std::string& currentVersion, int timeoutMs,
                                              Done done);

    // Stops the check without an answer. Call on the check's thread.
    virtual void cancel() = 0;
};

}  // namespace desktop
