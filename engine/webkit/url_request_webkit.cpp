#include <cwctype>

#include "engine/webkit/url_request_internal.h"
#include "engine/webkit/url_request_schemes.h"
#include "quoraxlib/log.h"

namespace engine::webkit {

namespace {

class FailedRequest final : public RequestBase {
public:
    using RequestBase::RequestBase;
    // Its failure is on its way to the client already.
    void cancel() override {}
    bool fail(int error) { return completeLater(URLRequestStatus::Failed, error); }
};

// The scheme of an address, lower-cased; empty when it has none.
std::wstring schemeOf(const std::wstring& url) {
    const std::size_t colon = url.find(L':');
    if (colon == std::wstring::npos || colon == 0)
        return std::wstring();
    std::wstring scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const wchar_t c = url[i];
        if (!std::iswalnum(c) && c != L'+' && c != L'-' && c != L'.')
            return std::wstring();
        scheme += static_cast<wchar_t>(std::towlower(c));
    }
    return scheme;
}

bool originThread(ThreadId& origin) {
    for (ThreadId thread : {ThreadId::UI, ThreadId::IO, ThreadId::FILE}) {
        if (currentlyOn(thread)) {
            origin = thread;
            return true;
        }
    }
    return false;
}

}  // namespace

void RequestBase::complete(URLRequestStatus status, int error) {
    if (ended_)
        return;
    ended_ = true;
    status_ = status;
    error_ = error;
    // The client may drop its last reference to us during the call.
    const std::shared_ptr<RequestBase> self = shared_from_this();
    client_->OnRequestComplete(self);
}

bool RequestBase::completeLater(URLRequestStatus status, int error) {
    std::shared_ptr<RequestBase> self = shared_from_this();
    return postTask(origin_, [self, status, error] { self->complete(status, error); });
}

URLRequestRef failRequest(const URLRequestParams& params, const URLRequestClientRef& client, ThreadId origin,
                          int error) {
    auto request = std::make_shared<FailedRequest>(params, client, origin);
    request->fail(error);
    return request;
}

}  // namespace engine::webkit

namespace engine {

URLRequestRef URLRequest::create(const URLRequestParams& params, const URLRequestClientRef& client) {
    using namespace engine::webkit;
    ThreadId origin = ThreadId::UI;
    if (!client || !originThread(origin)) {
        QLOG(L"A request for %s needs a client and one of the program's threads.", params.url.c_str());
        return nullptr;
    }
    const std::wstring scheme = schemeOf(params.url);
    if (scheme == L"http" || scheme == L"https")
        return startSoupRequest(params, client, origin);
    if (SchemeHandlerFactoryRef factory = scheme.empty() ? nullptr : requestSchemeFactory(scheme))
        return startSchemeRequest(params, client, origin, scheme, factory);
    return failRequest(params, client, origin, scheme.empty() ? ERR_INVALID_URL : ERR_UNKNOWN_URL_SCHEME);
}

}  // namespace engine
