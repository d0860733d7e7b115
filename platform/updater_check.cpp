#include "platform/updater_check.h"

#include <glib.h>

#include "engine/tasks.h"
#include "engine/url_request.h"
#include "quoraxlib/log.h"
#include "quoraxlib/text.h"

namespace desktop {

namespace {

bool namedThread(engine::ThreadId& thread) {
    for (engine::ThreadId id : {engine::ThreadId::UI, engine::ThreadId::IO, engine::ThreadId::FILE}) {
        if (engine::currentlyOn(id)) {
            thread = id;
            return true;
        }
    }
    return false;
}

bool isWebAddress(const std::string& url) {
    return g_ascii_strncasecmp(url.c_str(), "http://", 7) == 0 || g_ascii_strncasecmp(url.c_str(), "https://", 8) == 0;
}

// The client of the feed's request, and the check itself. Everything runs on the check's thread.
class FeedCheck final : public UpdateCheck,
                        public engine::URLRequestClient,
                        public std::enable_shared_from_this<FeedCheck> {
public:
    FeedCheck(std::string currentVersion, Done done)
        : currentVersion_(std::move(currentVersion)), done_(std::move(done)) {}

    bool begin(const std::string& url, engine::ThreadId thread, int timeoutMs) {
        engine::URLRequestParams params;
        params.url = quoraxlib::toWide(url, true);
        params.flags = engine::UR_FLAG_SKIP_CACHE;
        request_ = engine::URLRequest::create(params, shared_from_this());
        if (!request_)
            return false;
        std::weak_ptr<FeedCheck> weak = weak_from_this();
        engine::postDelayedTask(
            thread,
            [weak] {
                if (std::shared_ptr<FeedCheck> check = weak.lock())
                    check->stop(Stop::TimedOut);
            },
            timeoutMs);
        return true;
    }

    void cancel() override { stop(Stop::Cancelled); }

    void OnDownloadData(const engine::URLRequestRef&, const void* data, std::size_t length) override {
        if (stop_ != Stop::None)
            return;
        if (body_.size() + length > kMaxAppcastSize) {
            stop(Stop::TooLarge);
            return;
        }
        body_.append(static_cast<const char*>(data), length);
    }

    bool GetAuthCredentials(bool, const std::wstring&, int, const std::wstring&, const std::wstring&, std::wstring&,
                            std::wstring&) override {
        return false;
    }

    void OnRequestComplete(const engine::URLRequestRef& ended) override {
        // The request holds this client until it ends: let go of it in turn.
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): ended may be request_ itself
        const engine::URLRequestRef request = ended;
        request_.reset();
        if (stop_ == Stop::Cancelled)
            done_ = nullptr;
        if (!done_)
            return;
        UpdateCheckResult result;
        if (stop_ == Stop::TooLarge) {
            result.error = "The update information is too large.";
        } else if (stop_ == Stop::TimedOut) {
            result.error = "The update server did not answer in time.";
        } else if (request->getRequestStatus() != engine::URLRequestStatus::Success) {
            result.error = quoraxlib::formatNarrowString("The update server could not be reached (error %d).",
                                                         request->getRequestError());
        } else if (request->getResponseStatus() != 200) {
            result.error = quoraxlib::formatNarrowString("The update server answered with status %d.",
                                                         request->getResponseStatus());
        } else if (parseAppcast(body_, result.newest, result.error)) {
            result.kind = compareVersions(result.newest.version, currentVersion_) > 0
                              ? UpdateCheckResult::Kind::NewerVersion
                              : UpdateCheckResult::Kind::UpToDate;
        }
        answer(result);
    }

    // An answer that needs no request: the address is not one we fetch.
    void answerLater(engine::ThreadId thread, const std::string& error) {
        std::shared_ptr<FeedCheck> self = shared_from_this();
        engine::postTask(thread, [self, error] {
            UpdateCheckResult result;
            result.error = error;
            self->answer(result);
        });
    }

private:
    enum class Stop { None, Cancelled, TimedOut, TooLarge };

    void stop(Stop why) {
        if (stop_ != Stop::None || !done_)
            return;
        stop_ = why;
        if (request_)
            request_->cancel();
        else if (why == Stop::Cancelled)
            done_ = nullptr;
    }

    void answer(const UpdateCheckResult& result) {
        if (!done_)
            return;
        // Taken out first: the answer may start the next check or drop this one.
        Done done = std::move(done_);
        done_ = nullptr;
        done(result);
    }

    std::string currentVersion_;
    Done done_;
    engine::URLRequestRef request_;
    std::string body_;
    Stop stop_ = Stop::None;
};

}  // namespace

std::shared_ptr<UpdateCheck> UpdateCheck::start(const std::string& url, const std::string& currentVersion,
                                                int timeoutMs, Done done) {
    engine::ThreadId thread;
    if (!namedThread(thread)) {
        QLOG(L"An update check must start on one of the program's threads.");
        return nullptr;
    }
    auto check = std::make_shared<FeedCheck>(currentVersion, std::move(done));
    if (!isWebAddress(url)) {
        check->answerLater(thread, "The update address is not an http or https address.");
        return check;
    }
    if (!check->begin(url, thread, timeoutMs))
        return nullptr;
    return check;
}

}  // namespace desktop
