#include "engine/webkit/resource_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Serves `body` in reads of at most what the stream asks, counting what happens.
class FakeHandler final : public engine::ResourceHandler {
public:
    explicit FakeHandler(std::string body) : body_(std::move(body)) {}

    bool ProcessRequest(const engine::RequestRef&, const engine::CallbackRef&) override { return true; }
    void GetResponseHeaders(const engine::ResponseRef&, std::int64_t&, std::wstring&) override {}
    bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead) override {
        ++reads;
        largestAsk = std::max(largestAsk, bytesToRead);
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(bytesToRead), body_.size() - offset_);
        std::memcpy(dataOut, body_.data() + offset_, count);
        offset_ += count;
        bytesRead = static_cast<int>(count);
        return count > 0;
    }
    void Cancel() override { ++cancels; }

    int reads = 0;
    int largestAsk = 0;
    int cancels = 0;

private:
    std::string body_;
    std::size_t offset_ = 0;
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

TEST(ResourceStream, ReadsTheWholeBodyThroughTheHandlerInChunks) {
    const std::string body(100000, 'x');
    auto handler = std::make_shared<FakeHandler>(body);
    GInputStream* stream = engine::webkit::newResourceStream(handler);
    EXPECT_EQ(readAll(stream, 4096), body);
    EXPECT_LE(handler->largestAsk, 4096);
    EXPECT_GE(handler->reads, 25);
    g_input_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
    EXPECT_EQ(handler->cancels, 0);
}

TEST(ResourceStream, ClosingBeforeTheEndCancelsTheHandlerOnce) {
    auto handler = std::make_shared<FakeHandler>(std::string(10000, 'y'));
    GInputStream* stream = engine::webkit::newResourceStream(handler);
    char buffer[100];
    EXPECT_EQ(g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr), 100);
    g_input_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
    EXPECT_EQ(handler->cancels, 1);
}

TEST(ResourceStream, EmptyBodyEndsAtOnceAndReleasesTheHandler) {
    auto handler = std::make_shared<FakeHandler>("");
    std::weak_ptr<FakeHandler> watch = handler;
    GInputStream* stream = engine::webkit::newResourceStream(handler);
    handler.reset();
    EXPECT_EQ(readAll(stream, 64), "");
    g_object_unref(stream);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
