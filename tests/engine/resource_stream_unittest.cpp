#include "engine/webkit/resource_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using engine::webkit::kResourceReadAhead;
using engine::webkit::kResourceReadBlock;
using engine::webkit::newResourceStream;

// Bytes that differ from their neighbours, so a lost or repeated block shows.
std::string patterned(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 31 + i / 997) % 251);
    return body;
}

// Serves `body` in reads of at most what it is asked. Its position is a plain member, so a read
// that overlaps another call of the handler is a data race the thread sanitizer reports.
class FakeHandler final : public engine::ResourceHandler {
public:
    explicit FakeHandler(std::string body, bool gated = false) : body_(std::move(body)), open_(!gated) {}

    bool ProcessRequest(const engine::RequestRef&, const engine::CallbackRef&) override { return true; }
    void GetResponseHeaders(const engine::ResponseRef&, std::int64_t&, std::wstring&) override {}
    bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead) override {
        {
            std::unique_lock guard(gateLock_);
            gateChanged_.wait(guard, [this] { return open_; });
        }
        if (throws)
            throw std::runtime_error("disk gone");
        ++reads;
        largestAsk = std::max(largestAsk.load(), bytesToRead);
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(bytesToRead), body_.size() - offset_);
        std::memcpy(dataOut, body_.data() + offset_, count);
        offset_ += count;
        served += count;
        bytesRead = static_cast<int>(count);
        return count > 0;
    }
    void Cancel() override {
        ++cancels;
        offset_ = body_.size();
    }

    void openGate() {
        std::lock_guard guard(gateLock_);
        open_ = true;
        gateChanged_.notify_all();
    }

    std::atomic<bool> throws{false};
    std::atomic<int> reads{0};
    std::atomic<int> largestAsk{0};
    std::atomic<int> cancels{0};
    std::atomic<std::size_t> served{0};

private:
    std::string body_;
    std::size_t offset_ = 0;
    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    bool open_;
};

std::string readAll(GInputStream* stream, gsize chunk) {
    std::string out;
    std::string buffer(chunk, '\0');
    for (;;) {
        const gssize count = g_input_stream_read(stream, buffer.data(), chunk, nullptr, nullptr);
        if (count <= 0)
            return out;
        out.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

void closeAndDrop(GInputStream* stream) {
    g_input_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
}

struct BodyCase {
    std::size_t size;
    gsize chunk;
};

class ResourceStreamBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ResourceStreamBody, ArrivesWholeAndInOrderThroughBoundedAsks) {
    const BodyCase c = GetParam();
    const std::string body = patterned(c.size);
    auto handler = std::make_shared<FakeHandler>(body);
    std::weak_ptr<FakeHandler> watch = handler;
    GInputStream* stream = newResourceStream(handler);
    const std::string out = readAll(stream, c.chunk);
    EXPECT_EQ(out.size(), body.size());
    EXPECT_TRUE(out == body);
    EXPECT_LE(handler->largestAsk, kResourceReadBlock);
    EXPECT_GE(static_cast<std::size_t>(handler->reads), c.size / kResourceReadBlock + 1);
    EXPECT_EQ(handler->cancels, 0);
    handler.reset();
    EXPECT_TRUE(watch.expired()) << "the handler is kept after the end was read";
    closeAndDrop(stream);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResourceStreamBody,
                         ::testing::Values(BodyCase{0, 64}, BodyCase{1, 4096}, BodyCase{4095, 4096},
                                           BodyCase{kResourceReadBlock, 8192}, BodyCase{kResourceReadBlock + 1, 8192},
                                           BodyCase{3 * kResourceReadBlock + 7, 8192},
                                           BodyCase{2 * kResourceReadAhead + 3, 8192},
                                           BodyCase{2 * kResourceReadAhead + 3, 3 * kResourceReadAhead}),
                         [](const ::testing::TestParamInfo<BodyCase>& info) {
                             return std::to_string(info.param.size) + "BytesIn" + std::to_string(info.param.chunk);
                         });

// WebKit's way: asynchronous reads of 8 KiB on a main loop, each started from the last one's end.
struct AsyncReader {
    GMainLoop* loop = nullptr;
    GInputStream* stream = nullptr;
    std::string out;
    char buffer[8192];
    bool failed = false;
};

void readNext(AsyncReader* reader);

void onAsyncRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* reader = static_cast<AsyncReader*>(data);
    GError* error = nullptr;
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (count < 0) {
        reader->failed = true;
        g_error_free(error);
    }
    if (count <= 0) {
        g_main_loop_quit(reader->loop);
        return;
    }
    reader->out.append(reader->buffer, static_cast<std::size_t>(count));
    readNext(reader);
}

void readNext(AsyncReader* reader) {
    g_input_stream_read_async(reader->stream, reader->buffer, sizeof reader->buffer, G_PRIORITY_DEFAULT, nullptr,
                              onAsyncRead, reader);
}

// The handler holds its first read until the loop runs, so the reader has to wait and be woken.
TEST(ResourceStreamAsync, ReadsTheWholeBodyOnAMainLoopAfterWaiting) {
    const std::string body = patterned(3 * kResourceReadBlock + 5);
    auto handler = std::make_shared<FakeHandler>(body, true);
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    AsyncReader reader;
    reader.loop = g_main_loop_new(context, FALSE);
    reader.stream = newResourceStream(handler);
    readNext(&reader);
    GSource* opener = g_idle_source_new();
    g_source_set_callback(
        opener,
        [](gpointer data) {
            static_cast<FakeHandler*>(data)->openGate();
            return G_SOURCE_REMOVE;
        },
        handler.get(), nullptr);
    g_source_attach(opener, context);
    g_source_unref(opener);
    g_main_loop_run(reader.loop);
    EXPECT_FALSE(reader.failed);
    EXPECT_EQ(reader.out.size(), body.size());
    EXPECT_TRUE(reader.out == body);
    EXPECT_EQ(handler->cancels, 0);
    closeAndDrop(reader.stream);
    g_main_loop_unref(reader.loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

TEST(ResourceStreamAsync, IsPollableAndSaysWouldBlockUntilDataArrives) {
    auto handler = std::make_shared<FakeHandler>("hello", true);
    GInputStream* stream = newResourceStream(handler);
    GPollableInputStream* pollable = G_POLLABLE_INPUT_STREAM(stream);
    ASSERT_TRUE(g_pollable_input_stream_can_poll(pollable));
    EXPECT_FALSE(g_pollable_input_stream_is_readable(pollable));
    char buffer[16];
    GError* error = nullptr;
    EXPECT_EQ(g_pollable_input_stream_read_nonblocking(pollable, buffer, sizeof buffer, nullptr, &error), -1);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK));
    g_error_free(error);
    handler->openGate();
    EXPECT_EQ(readAll(stream, 2), "hello");
    EXPECT_TRUE(g_pollable_input_stream_is_readable(pollable));
    closeAndDrop(stream);
}

struct CloseCase {
    const char* name;
    std::size_t readFirst;  // bytes the reader takes before closing; npos: up to the end
    int cancels;
};

TEST(ResourceStreamClose, CancelsOnceUnlessTheReaderGotTheEnd) {
    const CloseCase cases[] = {
        {"before any read", 0, 1},
        {"after part of the body", 100, 1},
        {"after the whole body but before its end", 10000, 1},
        {"after the end", std::string::npos, 0},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto handler = std::make_shared<FakeHandler>(patterned(10000));
        GInputStream* stream = newResourceStream(handler);
        if (c.readFirst == std::string::npos) {
            readAll(stream, 4096);
        } else if (c.readFirst > 0) {
            std::string buffer(c.readFirst, '\0');
            gsize got = 0;
            ASSERT_TRUE(g_input_stream_read_all(stream, buffer.data(), c.readFirst, &got, nullptr, nullptr));
            ASSERT_EQ(got, c.readFirst);
        }
        closeAndDrop(stream);
        EXPECT_EQ(handler->cancels, c.cancels);
    }
}

TEST(ResourceStreamClose, ReadsAheadOnlyABoundedAmountOfALargeBody) {
    auto handler = std::make_shared<FakeHandler>(patterned(8 * kResourceReadAhead));
    GInputStream* stream = newResourceStream(handler);
    char first = 0;
    ASSERT_EQ(g_input_stream_read(stream, &first, 1, nullptr, nullptr), 1);
    closeAndDrop(stream);
    EXPECT_LE(handler->served, kResourceReadAhead + kResourceReadBlock);
    EXPECT_EQ(handler->cancels, 1);
}

TEST(ResourceStreamFailure, AHandlerThatThrowsFailsTheReadAndIsCancelledOnClose) {
    auto handler = std::make_shared<FakeHandler>(patterned(100), true);
    handler->throws = true;
    GInputStream* stream = newResourceStream(handler);
    handler->openGate();
    char buffer[64];
    GError* error = nullptr;
    EXPECT_EQ(g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error), -1);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED));
    g_error_free(error);
    closeAndDrop(stream);
    EXPECT_EQ(handler->cancels, 1);
}

TEST(ResourceStreamFailure, NoHandlerIsAnEmptyBody) {
    GInputStream* stream = newResourceStream(nullptr);
    EXPECT_EQ(readAll(stream, 64), "");
    closeAndDrop(stream);
}

}  // namespace
