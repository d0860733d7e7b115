// http and https requests on libsoup's asynchronous API. The session is made on the origin
// thread, whose main context is the thread-default one there, so every callback comes back to
// that thread. The body is read in blocks and handed on as it arrives.
#include <libsoup/soup.h>

#include <vector>

#include "engine/webkit/gref.h"
#include "engine/webkit/url_request_internal.h"
#include "quoraxlib/text.h"

namespace engine::webkit {

namespace {

constexpr gsize kBlockSize = gsize{64} * 1024;

int errorNumber(const GError* error) {
    if (error->domain == G_RESOLVER_ERROR)
        return ERR_NAME_NOT_RESOLVED;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CANCELLED: return ERR_ABORTED;
            case G_IO_ERROR_CONNECTION_REFUSED: return ERR_CONNECTION_REFUSED;
            case G_IO_ERROR_TIMED_OUT: return ERR_TIMED_OUT;
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_HOST_UNREACHABLE: return ERR_INTERNET_DISCONNECTED;
            default: break;
        }
    }
    return ERR_FAILED;
}

class SoupRequest final : public RequestBase {
public:
    using RequestBase::RequestBase;

    ~SoupRequest() override {
        if (message_)
            g_signal_handlers_disconnect_by_data(message_.get(), this);
    }

    void start() {
        const std::string url = quoraxlib::toNarrow(params_.url, true);
        const std::string method = quoraxlib::toNarrow(params_.method.empty() ? L"GET" : params_.method, true);
        // libsoup takes only an address with a host (and warns about any other), so ask first.
        GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
        const char* host = uri ? g_uri_get_host(uri) : nullptr;
        if (uri && host && *host)
            message_ = GObjectPtr<SoupMessage>(soup_message_new_from_uri(method.c_str(), uri));
        if (uri)
            g_uri_unref(uri);
        if (!message_) {
            completeLater(URLRequestStatus::Failed, ERR_INVALID_URL);
            return;
        }
        SoupMessageHeaders* headers = soup_message_get_request_headers(message_.get());
        for (const auto& [name, value] : params_.headers)
            soup_message_headers_replace(headers, quoraxlib::toNarrow(name, true).c_str(),
                                         quoraxlib::toNarrow(value, true).c_str());
        if (params_.flags & UR_FLAG_SKIP_CACHE) {
            soup_message_headers_replace(headers, "Cache-Control", "no-cache");
            soup_message_headers_replace(headers, "Pragma", "no-cache");
        }
        g_signal_connect(message_.get(), "authenticate", G_CALLBACK(onAuthenticate), this);
        session_ = GObjectPtr<SoupSession>(soup_session_new());
        cancellable_ = GObjectPtr<GCancellable>(g_cancellable_new());
        self_ = std::static_pointer_cast<SoupRequest>(shared_from_this());
        soup_session_send_async(session_.get(), message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(), onSent, this);
    }

    void cancel() override {
        // Without a cancellable the request never started and its failure is on its way.
        if (ended() || !cancellable_)
            return;
        // The pending operation ends with G_IO_ERROR_CANCELLED, or, from inside OnDownloadData,
        // the read loop sees the flag before it reads on.
        g_cancellable_cancel(cancellable_.get());
    }

private:
    static void onSent(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<SoupRequest*>(data);
        GError* error = nullptr;
        GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        if (!body) {
            self->fail(error);
            return;
        }
        self->body_ = GObjectPtr<GInputStream>(body);
        self->responseStatus_ = static_cast<int>(soup_message_get_status(self->message_.get()));
        SoupMessageHeaders* headers = soup_message_get_response_headers(self->message_.get());
        self->total_ = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH
                           ? soup_message_headers_get_content_length(headers)
                           : -1;
        // A decoded body has a length of its own.
        self->lengthChecked_ = self->total_ >= 0 && !soup_message_headers_get_one(headers, "Content-Encoding");
        self->buffer_.resize(kBlockSize);
        self->readNext();
    }

    void readNext() {
        if (g_cancellable_is_cancelled(cancellable_.get())) {
            finish(URLRequestStatus::Canceled, ERR_ABORTED);
            return;
        }
        g_input_stream_read_async(body_.get(), buffer_.data(), buffer_.size(), G_PRIORITY_DEFAULT, cancellable_.get(),
                                  onRead, this);
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<SoupRequest*>(data);
        GError* error = nullptr;
        const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        if (read < 0) {
            self->fail(error);
            return;
        }
        if (read == 0) {
            // libsoup ends a body cut short by a closed connection like a whole one.
            if (self->lengthChecked_ && self->received_ != self->total_)
                self->finish(URLRequestStatus::Failed, ERR_CONTENT_LENGTH_MISMATCH);
            else
                self->finish(URLRequestStatus::Success, ERR_NONE);
            return;
        }
        self->received_ += read;
        const URLRequestRef request = self->shared_from_this();
        self->client_->OnDownloadData(request, self->buffer_.data(), static_cast<std::size_t>(read));
        self->client_->OnDownloadProgress(request, self->received_, self->total_);
        self->readNext();
    }

    static gboolean onAuthenticate(SoupMessage* message, SoupAuth* auth, gboolean retrying, gpointer data) {
        auto* self = static_cast<SoupRequest*>(data);
        if (retrying)
            return FALSE;
        GUri* uri = soup_message_get_uri(message);
        int port = g_uri_get_port(uri);
        if (port < 0)
            port = g_strcmp0(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
        const char* realm = soup_auth_get_realm(auth);
        std::wstring username;
        std::wstring password;
        if (!self->client_->GetAuthCredentials(
                soup_auth_is_for_proxy(auth), quoraxlib::toWide(g_uri_get_host(uri), true), port,
                quoraxlib::toWide(realm ? realm : "", true), quoraxlib::toWide(soup_auth_get_scheme_name(auth), true),
                username, password))
            return FALSE;
        soup_auth_authenticate(auth, quoraxlib::toNarrow(username, true).c_str(),
                               quoraxlib::toNarrow(password, true).c_str());
        return TRUE;
    }

    void fail(GError* error) {
        const int number = errorNumber(error);
        g_error_free(error);
        finish(number == ERR_ABORTED ? URLRequestStatus::Canceled : URLRequestStatus::Failed, number);
    }

    // The last step of a request in flight: releases the reference that kept it alive.
    void finish(URLRequestStatus status, int error) {
        const std::shared_ptr<SoupRequest> keep = std::move(self_);
        complete(status, error);
    }

    GObjectPtr<SoupSession> session_;
    GObjectPtr<SoupMessage> message_;
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GInputStream> body_;
    std::vector<char> buffer_;
    std::int64_t received_ = 0;
    std::int64_t total_ = -1;
    bool lengthChecked_ = false;
    std::shared_ptr<SoupRequest> self_;  // while an operation is in flight
};

}  // namespace

URLRequestRef startSoupRequest(const URLRequestParams& params, const URLRequestClientRef& client, ThreadId origin) {
    auto request = std::make_shared<SoupRequest>(params, client, origin);
    request->start();
    return request;
}

}  // namespace engine::webkit
