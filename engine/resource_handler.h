// Serving a custom scheme. The engine asks the registered factory for one handler per request
// and calls the handler's operations on the IO thread, except ReadResponse, which runs on a
// worker thread of the engine's; the calls of one handler never overlap. The engine may read
// the body ahead of the page, a bounded amount, in reads larger than the page's own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/browser.h"

namespace engine {

class Request {
public:
    Request(std::wstring url, std::wstring method) : url_(std::move(url)), method_(std::move(method)) {}
    const std::wstring& getURL() const { return url_; }
    const std::wstring& getMethod() const { return method_; }

private:
    std::wstring url_;
    std::wstring method_;
};
using RequestRef = std::shared_ptr<Request>;

class Response {
public:
    int getStatus() const { return status_; }
    void setStatus(int status) { status_ = status; }
    const std::wstring& getStatusText() const { return statusText_; }
    void setStatusText(const std::wstring& text) { statusText_ = text; }
    // Empty: none is sent and the engine sniffs the content.
    const std::wstring& getMimeType() const { return mimeType_; }
    void setMimeType(const std::wstring& mimeType) { mimeType_ = mimeType; }
    // Header names are kept as given; setting one again replaces it.
    const std::map<std::wstring, std::wstring>& getHeaders() const { return headers_; }
    void setHeader(const std::wstring& name, const std::wstring& value) { headers_[name] = value; }

private:
    int status_ = 200;
    std::wstring statusText_;
    std::wstring mimeType_;
    std::map<std::wstring, std::wstring> headers_;
};
using ResponseRef = std::shared_ptr<Response>;

// Lets a handler go on (Continue) or give up (Cancel) once it is ready; either may be called
// from any thread, at most once in all.
class Callback {
public:
    virtual ~Callback() = default;
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};
using CallbackRef = std::shared_ptr<Callback>;

class ResourceHandler {
public:
    virtual ~ResourceHandler() = default;
    // True when the request will be served: the handler then calls callback->Continue() (now or
    // later) and the engine asks for the headers. False refuses it: the page sees a failed load.
    virtual bool ProcessRequest(const RequestRef& request, const CallbackRef& callback) = 0;
    // responseLength -1 means unknown. A non-empty redirectUrl is not followed by this engine.
    virtual void GetResponseHeaders(const ResponseRef& response, std::int64_t& responseLength,
                                    std::wstring& redirectUrl) = 0;
    // Reads synchronously. True with bytesRead > 0 for data; false ends the body (end or error).
    virtual bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead) = 0;
    // The request was dropped before its body ended.
    virtual void Cancel() = 0;
};
using ResourceHandlerRef = std::shared_ptr<ResourceHandler>;

class SchemeHandlerFactory {
public:
    virtual ~SchemeHandlerFactory() = default;
    // browser and frame are null when the request has none (a download, a worker).
    virtual ResourceHandlerRef Create(const BrowserRef& browser, const FrameRef& frame, const std::wstring& schemeName,
                                      const RequestRef& request) = 0;
};
using SchemeHandlerFactoryRef = std::shared_ptr<SchemeHandlerFactory>;

}  // namespace engine
