// Requests for a registered custom scheme: the factory's handler runs on the IO thread, as it
// does for the page's own requests, and each block it reads is handed to the origin thread
// before the next one is read, so a large body is never held whole.
#include <atomic>
#include <vector>

#include "engine/webkit/url_request_internal.h"

namespace engine::webkit {

namespace {

constexpr int kBlockSize = 64 * 1024;

class SchemeRequest final : public RequestBase, public Callback {
public:
    SchemeRequest(const URLRequestParams& params, const URLRequestClientRef& client, ThreadId origin,
                  std::wstring scheme, SchemeHandlerFactoryRef factory)
        : RequestBase(params, client, origin), scheme_(std::move(scheme)), factory_(std::move(factory)) {}

    void start() {
        if (!postTask(ThreadId::IO, [self = shared()] { self->processOnIO(); }))
            completeLater(URLRequestStatus::Failed, ERR_FAILED);
    }

    // Like every other end, the completion comes later from the loop, never from inside the
    // call (which may be made from the client's own OnDownloadData).
    void cancel() override {
        if (ended() || cancelled_.exchange(true))
            return;
        postTask(ThreadId::IO, [self = shared()] { self->cancelOnIO(); });
        completeLater(URLRequestStatus::Canceled, ERR_ABORTED);
    }

    // Callback, from the handler on any thread.
    void Continue() override {
        if (answered_.exchange(true))
            return;
        if (!postTask(ThreadId::IO, [self = shared()] { self->headersOnIO(); }))
            completeLater(URLRequestStatus::Failed, ERR_FAILED);
    }
    void Cancel() override {
        if (!answered_.exchange(true))
            completeLater(URLRequestStatus::Failed, ERR_FAILED);
    }

private:
    std::shared_ptr<SchemeRequest> shared() { return std::static_pointer_cast<SchemeRequest>(shared_from_this()); }

    void processOnIO() {
        if (cancelled_)
            return;
        const auto request = std::make_shared<Request>(params_.url, params_.method.empty() ? L"GET" : params_.method);
        handler_ = factory_->Create(nullptr, nullptr, scheme_, request);
        if (!handler_) {
            answered_ = true;
            completeLater(URLRequestStatus::Failed, ERR_FAILED);
            return;
        }
        const std::shared_ptr<Callback> callback = shared();
        if (!handler_->ProcessRequest(request, callback) && !answered_.exchange(true))
            completeLater(URLRequestStatus::Failed, ERR_FAILED);
    }

    void headersOnIO() {
        if (cancelled_)
            return;
        auto response = std::make_shared<Response>();
        std::int64_t length = -1;
        std::wstring redirect;
        handler_->GetResponseHeaders(response, length, redirect);
        const int status = response->getStatus();
        postTask(origin_, [self = shared(), status, length] {
            self->responseStatus_ = status;
            self->total_ = length;
            self->readLater();
        });
    }

    void cancelOnIO() {
        if (handler_ && !finishedReading_)
            handler_->Cancel();
    }

    // Origin thread.
    void readLater() {
        if (ended() || cancelled_)
            return;
        if (!postTask(ThreadId::IO, [self = shared()] { self->readOnIO(); }))
            complete(URLRequestStatus::Failed, ERR_FAILED);
    }

    void readOnIO() {
        if (cancelled_)
            return;
        std::vector<char> block(kBlockSize);
        int read = 0;
        if (!handler_->ReadResponse(block.data(), kBlockSize, read) || read <= 0) {
            finishedReading_ = true;
            completeLater(URLRequestStatus::Success, ERR_NONE);
            return;
        }
        block.resize(static_cast<std::size_t>(read));
        postTask(origin_, [self = shared(), block = std::move(block)] { self->deliver(block); });
    }

    // Origin thread.
    void deliver(const std::vector<char>& block) {
        if (ended() || cancelled_)
            return;
        received_ += static_cast<std::int64_t>(block.size());
        const URLRequestRef request = shared_from_this();
        client_->OnDownloadData(request, block.data(), block.size());
        if (cancelled_)
            return;
        client_->OnDownloadProgress(request, received_, total_);
        readLater();
    }

    const std::wstring scheme_;
    const SchemeHandlerFactoryRef factory_;
    std::atomic<bool> answered_{false};
    std::atomic<bool> cancelled_{false};
    ResourceHandlerRef handler_;    // IO thread
    bool finishedReading_ = false;  // IO thread
    std::int64_t received_ = 0;     // origin thread
    std::int64_t total_ = -1;       // origin thread
};

}  // namespace

URLRequestRef startSchemeRequest(const URLRequestParams& params, const URLRequestClientRef& client, ThreadId origin,
                                 const std::wstring& scheme, const SchemeHandlerFactoryRef& factory) {
    auto request = std::make_shared<SchemeRequest>(params, client, origin, scheme, factory);
    request->start();
    return request;
}

}  // namespace engine::webkit
