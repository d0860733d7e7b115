// What the two kinds of URL request share: the client, the thread it is answered on, and the
// final status, set once.
#pragma once

#include <memory>

#include "engine/resource_handler.h"
#include "engine/tasks.h"
#include "engine/url_request.h"

namespace engine::webkit {

class RequestBase : public URLRequest, public std::enable_shared_from_this<RequestBase> {
public:
    RequestBase(URLRequestParams params, URLRequestClientRef client, ThreadId origin)
        : params_(std::move(params)), client_(std::move(client)), origin_(origin) {}

    // The origin thread reads these; they change only there.
    URLRequestStatus getRequestStatus() const override { return status_; }
    int getRequestError() const override { return error_; }
    int getResponseStatus() const override { return responseStatus_; }

protected:
    // Origin thread. Ends the request with one OnRequestComplete; later calls do nothing.
    void complete(URLRequestStatus status, int error);
    // Posts complete to the origin thread (from any thread); false when that thread is gone.
    bool completeLater(URLRequestStatus status, int error);
    bool ended() const { return ended_; }

    URLRequestParams params_;
    URLRequestClientRef client_;
    ThreadId origin_;
    URLRequestStatus status_ = URLRequestStatus::IOPending;
    int error_ = ERR_NONE;
    int responseStatus_ = 0;

private:
    bool ended_ = false;
};

// A request that can only fail: completes with the error soon after it is made.
URLRequestRef failRequest(const URLRequestParams& params, const URLRequestClientRef& client, ThreadId origin,
                          int error);
// http and https through libsoup, on the origin thread's main context.
URLRequestRef startSoupRequest(const URLRequestParams& params, const URLRequestClientRef& client, ThreadId origin);
// A registered custom scheme: the handler works on the IO thread, the client hears on origin.
URLRequestRef startSchemeRequest(const URLRequestParams& params, const URLRequestClientRef& client, ThreadId origin,
                                 const std::wstring& scheme, const SchemeHandlerFactoryRef& factory);

}  // namespace engine::webkit
