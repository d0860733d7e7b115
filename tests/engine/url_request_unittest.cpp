// URL requests made on an engine thread: http over libsoup against a loopback server, and a
// registered custom scheme through its handler; every request ends with one completion.
#include "engine/url_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "engine/tasks.h"
#include "engine/webkit/tasks_glib.h"
#include "engine/webkit/url_request_schemes.h"
#include "tests/install/LoopbackHttpServer.h"

namespace {

using engine::URLRequestStatus;

// Records what the request tells it; may cancel at the first block or answer a login.
class RecordingClient final : public engine::URLRequestClient {
public:
    void OnRequestComplete(const engine::URLRequestRef& request) override {
        ++completions;
        status = request->getRequestStatus();
        error = request->getRequestError();
        responseStatus = request->getResponseStatus();
        if (completions == 1)
            done.set_value();
    }
    void OnDownloadData(const engine::URLRequestRef& request, const void* data, std::size_t length) override {
        body.append(static_cast<const char*>(data), length);
        ++blocks;
        if (cancelAtFirstBlock && blocks == 1)
            request->cancel();
    }
    void OnDownloadProgress(const engine::URLRequestRef&, std::int64_t current, std::int64_t total) override {
        lastProgress = current;
        progressTotal = total;
    }
    bool GetAuthCredentials(bool isProxy, const std::wstring& host, int port, const std::wstring& realm,
                            const std::wstring& scheme, std::wstring& username, std::wstring& password) override {
        logins.push_back({isProxy, host, port, realm, scheme});
        if (!answerLogin)
            return false;
        username = L"u";
        password = L"p";
        return true;
    }

    struct Login {
        bool isProxy;
        std::wstring host;
        int port;
        std::wstring realm;
        std::wstring scheme;
    };

    bool cancelAtFirstBlock = false;
    bool answerLogin = false;
    int completions = 0;
    int blocks = 0;
    URLRequestStatus status = URLRequestStatus::Unknown;
    int error = 0;
    int responseStatus = 0;
    std::string body;
    std::int64_t lastProgress = 0;
    std::int64_t progressTotal = 0;
    std::vector<Login> logins;
    std::promise<void> done;
};

// Serves `body` in reads of at most 1000 bytes, or refuses, or gives up through the callback.
class StringHandler final : public engine::ResourceHandler {
public:
    enum class Mode { Serve, Refuse, CancelLater };
    StringHandler(std::string body, Mode mode) : body_(std::move(body)), mode_(mode) {}

    bool ProcessRequest(const engine::RequestRef& request, const engine::CallbackRef& callback) override {
        url = request->getURL();
        if (mode_ == Mode::Refuse)
            return false;
        if (mode_ == Mode::CancelLater)
            callback->Cancel();
        else
            callback->Continue();
        return true;
    }
    void GetResponseHeaders(const engine::ResponseRef& response, std::int64_t& length, std::wstring&) override {
        response->setStatus(203);
        length = static_cast<std::int64_t>(body_.size());
    }
    bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead) override {
        const std::size_t chunk =
            std::min<std::size_t>({static_cast<std::size_t>(bytesToRead), 1000, body_.size() - at_});
        if (chunk == 0)
            return false;
        body_.copy(static_cast<char*>(dataOut), chunk, at_);
        at_ += chunk;
        bytesRead = static_cast<int>(chunk);
        return true;
    }
    void Cancel() override { cancelled = true; }

    std::wstring url;
    std::atomic<bool> cancelled{false};

private:
    std::string body_;
    Mode mode_;
    std::size_t at_ = 0;
};

class StringFactory final : public engine::SchemeHandlerFactory {
public:
    StringFactory(std::string body, StringHandler::Mode mode) : body_(std::move(body)), mode_(mode) {}
    engine::ResourceHandlerRef Create(const engine::BrowserRef&, const engine::FrameRef&, const std::wstring& scheme,
                                      const engine::RequestRef&) override {
        schemeName = scheme;
        handler = std::make_shared<StringHandler>(body_, mode_);
        return handler;
    }
    std::shared_ptr<StringHandler> handler;
    std::wstring schemeName;

private:
    std::string body_;
    StringHandler::Mode mode_;
};

class URLRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every address here is on the loopback; the system's proxy lookup, run on thread pools
        // of libraries the thread checker cannot see into, has nothing to add.
        ::setenv("GIO_USE_PROXY_RESOLVER", "dummy", 1);
        ASSERT_TRUE(io_.start());
        ASSERT_TRUE(file_.start());
    }
    void TearDown() override {
        file_.stop();
        io_.stop();
        engine::webkit::setRequestScheme(L"test", nullptr);
    }

    // Starts the request on the FILE thread and waits for its completion (and a little more,
    // so that a second completion would be seen).
    std::shared_ptr<RecordingClient> run(const std::string& url, std::shared_ptr<RecordingClient> client = nullptr) {
        if (!client)
            client = std::make_shared<RecordingClient>();
        std::future<void> done = client->done.get_future();
        engine::postTask(engine::ThreadId::FILE, [client, url] {
            engine::URLRequestParams params;
            params.url = std::wstring(url.begin(), url.end());
            params.flags = engine::UR_FLAG_SKIP_CACHE;
            EXPECT_NE(engine::URLRequest::create(params, client), nullptr);
        });
        EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        for (engine::ThreadId thread :
             {engine::ThreadId::IO, engine::ThreadId::FILE, engine::ThreadId::IO, engine::ThreadId::FILE}) {
            std::promise<void> drained;
            engine::postTask(thread, [&drained] { drained.set_value(); });
            drained.get_future().wait();
        }
        return client;
    }

    LoopbackHttpServer server_;
    engine::webkit::WorkerThread io_{engine::ThreadId::IO, L"TestIO"};
    engine::webkit::WorkerThread file_{engine::ThreadId::FILE, L"TestFile"};
};

TEST_F(URLRequestTest, HttpAnswersAndFailuresEndOnce) {
    const std::string big(300000, 'x');
    server_.setRoute("/ok", {200, big, -1, false});
    server_.setRoute("/gone", {404, "gone", -1, false});
    server_.setRoute("/cut", {200, big, 1000, false});
    struct Case {
        std::string url;
        URLRequestStatus status;
        int error;
        int responseStatus;
        std::string body;
    } cases[] = {
        {server_.base() + "/ok", URLRequestStatus::Success, engine::ERR_NONE, 200, big},
        {server_.base() + "/gone", URLRequestStatus::Success, engine::ERR_NONE, 404, "gone"},
        {server_.base() + "/cut", URLRequestStatus::Failed, engine::ERR_CONTENT_LENGTH_MISMATCH, 200,
         big.substr(0, 1000)},
        {"http://", URLRequestStatus::Failed, engine::ERR_INVALID_URL, 0, ""},
        {"no address", URLRequestStatus::Failed, engine::ERR_INVALID_URL, 0, ""},
        {"gopher://127.0.0.1/", URLRequestStatus::Failed, engine::ERR_UNKNOWN_URL_SCHEME, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto client = run(c.url);
        EXPECT_EQ(client->completions, 1);
        EXPECT_EQ(client->status, c.status);
        EXPECT_EQ(client->error, c.error);
        EXPECT_EQ(client->responseStatus, c.responseStatus);
        EXPECT_EQ(client->body, c.body);
    }
    const auto whole = run(server_.base() + "/ok");
    EXPECT_EQ(whole->lastProgress, static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(whole->progressTotal, static_cast<std::int64_t>(big.size()));
    const std::vector<std::string> requests = server_.requests();
    EXPECT_NE(requests.back().find("Cache-Control: no-cache\r\n"), std::string::npos);
}

TEST_F(URLRequestTest, NothingListeningIsARefusedConnection) {
    const int port = [] {
        LoopbackHttpServer probe;
        return std::stoi(probe.base().substr(probe.base().rfind(':') + 1));
    }();
    const auto client = run("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(client->status, URLRequestStatus::Failed);
    EXPECT_EQ(client->error, engine::ERR_CONNECTION_REFUSED);
}

TEST_F(URLRequestTest, ALoginIsAskedForOnceAndAnsweredOnlyWhenTheClientDoes) {
    server_.setRoute("/login", {200, "secret", -1, true});
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        auto client = std::make_shared<RecordingClient>();
        client->answerLogin = answer;
        run(server_.base() + "/login", client);
        ASSERT_EQ(client->logins.size(), 1u);
        EXPECT_FALSE(client->logins[0].isProxy);
        EXPECT_EQ(client->logins[0].host, L"127.0.0.1");
        EXPECT_EQ(std::to_string(client->logins[0].port), server_.base().substr(server_.base().rfind(':') + 1));
        EXPECT_EQ(client->logins[0].realm, L"pavo");
        EXPECT_EQ(client->logins[0].scheme, L"Basic");
        EXPECT_EQ(client->responseStatus, 401);
        EXPECT_EQ(client->completions, 1);
    }
    const std::vector<std::string> requests = server_.requests();
    const auto withLogin = std::count_if(requests.begin(), requests.end(), [](const std::string& head) {
        return head.find("Authorization: Basic dTpw\r\n") != std::string::npos;
    });
    EXPECT_EQ(withLogin, 1);
}

TEST_F(URLRequestTest, CancellingFromTheFirstBlockEndsTheRequestOnce) {
    const std::string big(2 * 1024 * 1024, 'y');
    server_.setRoute("/big", {200, big, -1, false});
    auto factory = std::make_shared<StringFactory>(big, StringHandler::Mode::Serve);
    engine::webkit::setRequestScheme(L"test", factory);
    for (const std::string& url : {server_.base() + "/big", std::string("test://host/big")}) {
        SCOPED_TRACE(url);
        auto client = std::make_shared<RecordingClient>();
        client->cancelAtFirstBlock = true;
        run(url, client);
        EXPECT_EQ(client->completions, 1);
        EXPECT_EQ(client->blocks, 1);
        EXPECT_EQ(client->status, URLRequestStatus::Canceled);
        EXPECT_EQ(client->error, engine::ERR_ABORTED);
    }
    EXPECT_TRUE(factory->handler->cancelled);
}

TEST_F(URLRequestTest, ASchemeIsServedByItsHandlerOnTheIOThread) {
    const std::string body(5500, 'z');
    struct Case {
        StringHandler::Mode mode;
        URLRequestStatus status;
        int error;
        int responseStatus;
        std::string body;
    } cases[] = {
        {StringHandler::Mode::Serve, URLRequestStatus::Success, engine::ERR_NONE, 203, body},
        {StringHandler::Mode::Refuse, URLRequestStatus::Failed, engine::ERR_FAILED, 0, ""},
        {StringHandler::Mode::CancelLater, URLRequestStatus::Failed, engine::ERR_FAILED, 0, ""},
    };
    for (const Case& c : cases) {
        auto factory = std::make_shared<StringFactory>(body, c.mode);
        engine::webkit::setRequestScheme(L"test", factory);
        const auto client = run("TEST://host/path?q=1");
        EXPECT_EQ(client->completions, 1);
        EXPECT_EQ(client->status, c.status);
        EXPECT_EQ(client->error, c.error);
        EXPECT_EQ(client->responseStatus, c.responseStatus);
        EXPECT_EQ(client->body, c.body);
        EXPECT_EQ(factory->schemeName, L"test");
        EXPECT_EQ(factory->handler->url, L"TEST://host/path?q=1");
    }
    engine::webkit::setRequestScheme(L"test", nullptr);
    EXPECT_EQ(run("test://host/path")->error, engine::ERR_UNKNOWN_URL_SCHEME);
}

TEST_F(URLRequestTest, OnlyTheProgramsThreadsMayMakeRequests) {
    engine::URLRequestParams params;
    params.url = L"http://127.0.0.1/";
    EXPECT_EQ(engine::URLRequest::create(params, std::make_shared<RecordingClient>()), nullptr);
    std::promise<bool> noClient;
    engine::postTask(engine::ThreadId::FILE,
                     [&] { noClient.set_value(engine::URLRequest::create(params, nullptr) == nullptr); });
    EXPECT_TRUE(noClient.get_future().get());
}

}  // namespace
