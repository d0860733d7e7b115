#include "browser/PavoSchemeHandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "browser/mimetypes.h"
#include "quoraxlib/text.h"

using namespace browser;

namespace fs = std::filesystem;

namespace {

class CountingCallback final : public engine::Callback {
public:
    void Continue() override { ++continues; }
    void Cancel() override { ++cancels; }
    int continues = 0;
    int cancels = 0;
};

// resources/ and userdata/ under a temporary directory, with a file outside both.
class SchemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pavo-scheme-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "resources" / "sub" / "deeper");
        fs::create_directories(root_ / "userdata" / "nodir");
        fs::create_directories(root_ / "resources" / "my dir");
        write("resources/index.html", "<p>index</p>");
        write("resources/app.js", "1;");
        write("resources/style.css", "p{}");
        write("resources/sub/index.html", "<p>sub</p>");
        write("resources/sub/deeper/page.htm", "<p>deeper</p>");
        write("resources/my dir/space.css", "b{}");
        write("resources/image.svg", "<svg/>");
        write("resources/plain", "plain");
        write("resources/ends.", "dot");
        write("resources/Upper.PNG", "png");
        write("userdata/picture.png", "\x89PNG");
        write("userdata/empty.txt", "");
        write("outside.txt", "secret");
        fs::create_symlink(root_ / "outside.txt", root_ / "userdata" / "link.txt");
        fs::create_directory_symlink(root_, root_ / "userdata" / "up");
        fs::create_symlink(root_ / "userdata" / "picture.png", root_ / "userdata" / "inner.png");
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& relative, const std::string& text) {
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    std::wstring base(const char* name) const { return quoraxlib::toWide((root_ / name).string(), true); }
    SchemeTarget map(const std::wstring& url) const { return mapSchemeUrl(url, base("resources"), base("userdata")); }
    std::wstring file(const std::string& relative) const {
        return quoraxlib::toWide((root_ / relative).string(), true);
    }

    fs::path root_;
};

TEST_F(SchemeTest, MapsAddressesToFilesAndMimeTypes) {
    struct Case {
        const wchar_t* url;
        const char* file;
        const wchar_t* mime;
    } const cases[] = {
        {L"pavo://resources/index.html", "resources/index.html", L"text/html"},
        {L"pavo://resources/", "resources/index.html", L"text/html"},
        {L"pavo://resources", "resources/index.html", L"text/html"},
        {L"pavo://resources/sub", "resources/sub/index.html", L"text/html"},
        {L"pavo://resources/sub/deeper/page.htm", "resources/sub/deeper/page.htm", L"text/html"},
        {L"pavo://resources/sub/../app.js", "resources/app.js", L"application/javascript"},
        {L"pavo://resources/style.css?x=1#top", "resources/style.css", L"text/css"},
        {L"pavo://resources/my%20dir/space.css", "resources/my dir/space.css", L"text/css"},
        {L"pavo://resources/image.svg", "resources/image.svg", L""},
        {L"pavo://resources/plain", "resources/plain", L""},
        {L"pavo://resources/ends.", "resources/ends.", L""},
        {L"pavo://resources/Upper.PNG", "resources/Upper.PNG", L""},
        // The host compares without case; the path keeps its own.
        {L"pavo://RESOURCES/Upper.PNG", "resources/Upper.PNG", L""},
        {L"PAVO://Resources/app.js", "resources/app.js", L"application/javascript"},
        {L"pavo://UserData/picture.png", "userdata/picture.png", L"image/png"},
        {L"pavo://userdata/picture.png", "userdata/picture.png", L"image/png"},
        {L"pavo://userdata/picture.png?mime_type=text/plain", "userdata/picture.png", L"text/plain"},
        {L"pavo://userdata/picture.png?mime_type=application/vnd.x%2Bjson", "userdata/picture.png",
         L"application/vnd.x+json"},
        // Anything but a bare type/subtype gives the file's own type.
        {L"pavo://userdata/picture.png?mime_type=text/html%0D%0ASet-Cookie:%20a=b", "userdata/picture.png",
         L"image/png"},
        {L"pavo://userdata/picture.png?mime_type=text/html;%20charset=utf-7", "userdata/picture.png", L"image/png"},
        {L"pavo://userdata/picture.png?mime_type=text/html%20", "userdata/picture.png", L"image/png"},
        {L"pavo://userdata/picture.png?mime_type=texthtml", "userdata/picture.png", L"image/png"},
        {L"pavo://userdata/picture.png?mime_type=/html", "userdata/picture.png", L"image/png"},
        {L"pavo://userdata/picture.png?mime_type=text/", "userdata/picture.png", L"image/png"},
        {L"pavo://userdata/picture.png?mime_type=text/a/b", "userdata/picture.png", L"image/png"},
        {L"pavo://userdata/inner.png", "userdata/inner.png", L"image/png"},
        {L"pavo://userdata/empty.txt", "userdata/empty.txt", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(quoraxlib::toNarrow(c.url, true));
        const SchemeTarget target = map(c.url);
        EXPECT_EQ(target.file, file(c.file));
        EXPECT_EQ(target.mimeType, c.mime);
    }
}

TEST_F(SchemeTest, RefusesOtherHostsMissingFilesAndEveryWayOut) {
    const wchar_t* refused[] = {
        L"pavo://elsewhere/index.html",
        L"pavo:///index.html",
        L"http://resources/index.html",
        L"pavo://resources/missing.html",
        L"pavo://userdata/nodir/",
        L"pavo://resources/../outside.txt",
        L"pavo://resources/sub/../../outside.txt",
        L"pavo://userdata/%2e%2e/outside.txt",
        L"pavo://userdata/%2E%2E/%2e%2e/outside.txt",
        L"pavo://userdata/..%2foutside.txt",
        L"pavo://userdata/%2fetc/hostname",
        L"pavo://userdata/%00picture.png",
        L"pavo://userdata/link.txt",
        L"pavo://userdata/up/outside.txt",
        L"pavo://resources/index.html bad",
        L"not a url at all",
    };
    for (const wchar_t* url : refused) {
        SCOPED_TRACE(quoraxlib::toNarrow(url, true));
        EXPECT_TRUE(map(url).file.empty());
    }
}

TEST_F(SchemeTest, ServesTheFileWithStatusLengthAndHeaders) {
    PavoSchemeHandler handler(base("resources"), base("userdata"));
    auto callback = std::make_shared<CountingCallback>();
    ASSERT_TRUE(
        handler.ProcessRequest(std::make_shared<engine::Request>(L"pavo://userdata/picture.png", L"GET"), callback));
    EXPECT_EQ(callback->continues, 1);
    auto response = std::make_shared<engine::Response>();
    std::int64_t length = -2;
    std::wstring redirect;
    handler.GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(response->getStatus(), 200);
    EXPECT_EQ(response->getMimeType(), L"image/png");
    EXPECT_EQ(length, 4);
    EXPECT_TRUE(redirect.empty());
    EXPECT_EQ(response->getHeaders().at(L"Access-Control-Allow-Origin"), L"pavo://resources");
    char buffer[3];
    int read = 0;
    std::string body;
    while (handler.ReadResponse(buffer, sizeof buffer, read))
        body.append(buffer, static_cast<std::size_t>(read));
    EXPECT_EQ(body, "\x89PNG");
    EXPECT_EQ(read, 0);
}

TEST_F(SchemeTest, ResourcesCarryNoExtraHeadersAndEmptyFilesNoData) {
    PavoSchemeHandler handler(base("resources"), base("userdata"));
    auto callback = std::make_shared<CountingCallback>();
    ASSERT_TRUE(handler.ProcessRequest(std::make_shared<engine::Request>(L"pavo://resources/plain", L"GET"), callback));
    auto response = std::make_shared<engine::Response>();
    std::int64_t length = 0;
    std::wstring redirect;
    handler.GetResponseHeaders(response, length, redirect);
    EXPECT_TRUE(response->getHeaders().empty());
    EXPECT_TRUE(response->getMimeType().empty());

    PavoSchemeHandler empty(base("resources"), base("userdata"));
    ASSERT_TRUE(
        empty.ProcessRequest(std::make_shared<engine::Request>(L"pavo://userdata/empty.txt", L"GET"), callback));
    empty.GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(length, 0);
    char buffer[8];
    int read = 5;
    EXPECT_FALSE(empty.ReadResponse(buffer, sizeof buffer, read));
    EXPECT_EQ(read, 0);
}

TEST_F(SchemeTest, RefusedRequestsNeverContinueAndCancelEndsReading) {
    PavoSchemeHandler handler(base("resources"), base("userdata"));
    auto callback = std::make_shared<CountingCallback>();
    EXPECT_FALSE(
        handler.ProcessRequest(std::make_shared<engine::Request>(L"pavo://userdata/link.txt", L"GET"), callback));
    EXPECT_EQ(callback->continues, 0);
    ASSERT_TRUE(
        handler.ProcessRequest(std::make_shared<engine::Request>(L"pavo://resources/app.js", L"GET"), callback));
    handler.Cancel();
    char buffer[8];
    int read = 0;
    EXPECT_FALSE(handler.ReadResponse(buffer, sizeof buffer, read));
}

// A FIFO nobody writes to would block open() for ever and with it every pavo: request.
TEST_F(SchemeTest, AFifoOrOtherNonRegularFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(::mkfifo((root_ / "userdata" / "pipe.txt").c_str(), 0600), 0);
    PavoSchemeHandler handler(base("resources"), base("userdata"));
    auto callback = std::make_shared<CountingCallback>();
    for (const wchar_t* url : {L"pavo://userdata/pipe.txt", L"pavo://userdata/nodir"}) {
        EXPECT_FALSE(handler.ProcessRequest(std::make_shared<engine::Request>(url, L"GET"), callback))
            << quoraxlib::toNarrow(url, true);
    }
    EXPECT_EQ(callback->continues, 0);
    EXPECT_TRUE(
        handler.ProcessRequest(std::make_shared<engine::Request>(L"pavo://userdata/picture.png", L"GET"), callback));
}

TEST(MimeTypes, BuiltInTableIsExactAndCaseSensitive) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"a.htm", L"text/html"},
        {L"a.html", L"text/html"},
        {L"a.js", L"application/javascript"},
        {L"a.css", L"text/css"},
        {L"a.png", L"image/png"},
        {L"a.PNG", L""},
        {L"a.json", L""},
        {L"a.svg", L""},
        {L"a", L""},
        {L"a.", L""},
        {L"/x.y/file", L""},
        {L"archive.tar.js", L"application/javascript"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(mimeTypeForPath(path), type) << quoraxlib::toNarrow(path, true);
}

}  // namespace
