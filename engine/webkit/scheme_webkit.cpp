// Custom scheme requests: WebKit asks on the UI thread, the handler works on the IO thread, and
// the answer goes back to the UI thread, the only one that may touch the WebKit request.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>

#include "engine/engine.h"
#include "engine/tasks.h"
#include "engine/webkit/gref.h"
#include "engine/webkit/program_webkit.h"
#include "engine/webkit/resource_stream.h"
#include "engine/webkit/url_request_schemes.h"
#include "quoraxlib/log.h"

namespace engine::webkit {

namespace {

struct SchemeEntry {
    std::wstring scheme;
    SchemeHandlerFactoryRef factory;
};

std::map<std::wstring, SchemeEntry*> schemes;  // UI thread; entries freed by WebKit's destroy notify

struct SchemeJob {
    WebKitURISchemeRequest* request = nullptr;  // one reference, taken and dropped on the UI thread
    SchemeEntry* entry = nullptr;
    BrowserRef browser;
    FrameRef frame;
    RequestRef req;
    ResourceHandlerRef handler;         // IO thread until the response is built
    std::atomic<bool> answered{false};  // Continue or Cancel happened
};
using SchemeJobRef = std::shared_ptr<SchemeJob>;

void dropRequest(const SchemeJobRef& job) {
    if (job->request) {
        g_object_unref(job->request);
        job->request = nullptr;
    }
}

void failOnUI(const SchemeJobRef& job) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The request for %s was refused.",
                                webkit_uri_scheme_request_get_uri(job->request));
    webkit_uri_scheme_request_finish_error(job->request, error);
    g_error_free(error);
    dropRequest(job);
}

void fail(const SchemeJobRef& job) {
    if (!postTask(ThreadId::UI, [job] { failOnUI(job); }))
        QLOG(L"Unable to answer a refused request: the UI thread is gone.");
}

void respondOnUI(const SchemeJobRef& job, const Response& response, std::int64_t length) {
    GInputStream* stream = newResourceStream(job->handler);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length < 0 ? -1 : length);
    g_object_unref(stream);
    const std::string statusText = quoraxlib::toNarrow(response.getStatusText(), true);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.getStatus()),
                                          statusText.empty() ? nullptr : statusText.c_str());
    const std::string mimeType = quoraxlib::toNarrow(response.getMimeType(), true);
    if (!mimeType.empty())
        webkit_uri_scheme_response_set_content_type(answer, mimeType.c_str());
    // The page sees only the headers given here, so the Content-Type goes among them too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.getHeaders())
        soup_message_headers_replace(headers, quoraxlib::toNarrow(name, true).c_str(),
                                     quoraxlib::toNarrow(value, true).c_str());
    if (!mimeType.empty())
        soup_message_headers_replace(headers, "Content-Type", mimeType.c_str());
    if (length >= 0)
        soup_message_headers_set_content_length(headers, length);
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(job->request, answer);
    g_object_unref(answer);
    dropRequest(job);
}

void headersOnIO(const SchemeJobRef& job) {
    auto shared = std::make_shared<Response>();
    std::int64_t length = -1;
    std::wstring redirect;
    job->handler->GetResponseHeaders(shared, length, redirect);
    if (!redirect.empty())
        QLOG(L"Ignoring a redirect to %s: this engine does not follow scheme redirects.", redirect.c_str());
    if (!postTask(ThreadId::UI, [job, shared, length] { respondOnUI(job, *shared, length); }))
        QLOG(L"Unable to answer a request: the UI thread is gone.");
}

class JobCallback final : public Callback {
public:
    explicit JobCallback(SchemeJobRef job) : job_(std::move(job)) {}

    void Continue() override {
        if (job_->answered.exchange(true))
            return;
        SchemeJobRef job = job_;
        if (!postTask(ThreadId::IO, [job] { headersOnIO(job); }))
            fail(job);
    }

    void Cancel() override {
        if (!job_->answered.exchange(true))
            fail(job_);
    }

private:
    SchemeJobRef job_;
};

void startOnIO(const SchemeJobRef& job) {
    job->handler = job->entry->factory->Create(job->browser, job->frame, job->entry->scheme, job->req);
    if (!job->handler) {
        job->answered = true;
        fail(job);
        return;
    }
    if (!job->handler->ProcessRequest(job->req, std::make_shared<JobCallback>(job)) && !job->answered.exchange(true))
        fail(job);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto job = std::make_shared<SchemeJob>();
    job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    job->entry = static_cast<SchemeEntry*>(data);
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
        job->browser = browserForView(view);
        if (job->browser)
            job->frame = job->browser->getMainFrame();
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    job->req = std::make_shared<Request>(quoraxlib::toWide(webkit_uri_scheme_request_get_uri(request), true),
                                         quoraxlib::toWide(method ? method : "GET", true));
    if (!postTask(ThreadId::IO, [job] { startOnIO(job); }))
        failOnUI(job);
}

}  // namespace

}  // namespace engine::webkit

namespace engine {

bool registerSchemeHandlerFactory(const std::wstring& schemeName, const std::wstring& domainName,
                                  const SchemeHandlerFactoryRef& factory) {
    (void)domainName;
    using namespace engine::webkit;
    WebKitWebContext* context = webContext();
    if (!context || !factory) {
        QLOG(L"Unable to register the scheme %s: no engine or no factory.", schemeName.c_str());
        return false;
    }
    if (schemes.count(schemeName)) {
        QLOG(L"The scheme %s is registered already.", schemeName.c_str());
        return false;
    }
    auto* entry = new SchemeEntry{schemeName, factory};
    schemes[schemeName] = entry;
    setRequestScheme(schemeName, factory);
    webkit_web_context_register_uri_scheme(context, quoraxlib::toNarrow(schemeName, true).c_str(), onSchemeRequest,
                                           entry, [](gpointer data) {
                                               auto* done = static_cast<SchemeEntry*>(data);
                                               schemes.erase(done->scheme);
                                               delete done;
                                           });
    return true;
}

}  // namespace engine
