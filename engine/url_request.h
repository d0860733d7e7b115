// Requests for an address, answered through a client: http and https over the network, a
// registered custom scheme through its handler factory. The client's calls arrive on the
// thread that created the request, which must be one of the program's named threads (UI, IO or
// FILE), and a request ends with exactly one OnRequestComplete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace engine {

class URLRequest;
using URLRequestRef = std::shared_ptr<URLRequest>;

enum class URLRequestStatus { Unknown, Success, IOPending, Canceled, Failed };

// Network error numbers as the page engines count them; 0 while there is none.
enum URLRequestError : int {
    ERR_NONE = 0,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_TIMED_OUT = -7,
    ERR_CONNECTION_REFUSED = -102,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_INTERNET_DISCONNECTED = -106,
    ERR_INVALID_URL = -300,
    ERR_UNKNOWN_URL_SCHEME = -302,
    // The connection ended before the announced length of the body.
    ERR_CONTENT_LENGTH_MISMATCH = -354,
};

enum URLRequestFlags : int {
    UR_FLAG_NONE = 0,
    // Neither a cache of ours nor one on the way may answer.
    UR_FLAG_SKIP_CACHE = 1 << 0,
};

struct URLRequestParams {
    std::wstring url;
    std::wstring method = L"GET";
    int flags = UR_FLAG_NONE;
    std::map<std::wstring, std::wstring> headers;
};

class URLRequestClient {
public:
    virtual ~URLRequestClient() = default;
    // The last call for a request; its status, error and response status are final.
    virtual void OnRequestComplete(const URLRequestRef& request) = 0;
    virtual void OnUploadProgress(const URLRequestRef& request, std::int64_t current, std::int64_t total) {
        (void)request, (void)current, (void)total;
    }
    // total is -1 when the length is not known.
    virtual void OnDownloadProgress(const URLRequestRef& request, std::int64_t current, std::int64_t total) {
        (void)request, (void)current, (void)total;
    }
    // One block of the body, in order; the data is valid during the call only.
    virtual void OnDownloadData(const URLRequestRef& request, const void* data, std::size_t length) = 0;
    // The server (or a proxy) asks for a login. True with the two texts filled in to answer it;
    // false answers nothing and the request ends with the server's refusal. Asked once per
    // challenge: a refused login is not asked again.
    virtual bool GetAuthCredentials(bool isProxy, const std::wstring& host, int port, const std::wstring& realm,
                                    const std::wstring& scheme, std::wstring& username, std::wstring& password) = 0;
};
using URLRequestClientRef = std::shared_ptr<URLRequestClient>;

class URLRequest {
public:
    virtual ~URLRequest() = default;

    // Starts the request. Null (with a log line) when the calling thread is not a named thread
    // of the program; every other failure (a bad address, an unknown scheme) is reported to the
    // client as a failed request.
    static URLRequestRef create(const URLRequestParams& params, const URLRequestClientRef& client);

    virtual URLRequestStatus getRequestStatus() const = 0;
    virtual int getRequestError() const = 0;
    // The response's status code; 0 until a response has arrived.
    virtual int getResponseStatus() const = 0;
    // Ends the request with the status Canceled and the error ERR_ABORTED unless it has ended
    // already. Call on the request's thread.
    virtual void cancel() = 0;
};

}  // namespace engine
