// Which URIs of a drop become paths for the page: local regular files only, in order.
#include "browser/filedrop.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/quoraxlib/TempDir.h"

using namespace browser;

namespace {

using quoraxlib::tstring;

TEST(DroppedFiles, OnlyRegularFilesOfThisComputerBecomePaths) {
    quoraxlib_test::TempDir dir;
    const std::string root = dir.path().string();
    std::ofstream(root + "/report.pdf") << "pdf";
    std::ofstream(root + "/a b\xc3\xa4.txt") << "text";
    std::filesystem::create_directory(root + "/folder");
    std::filesystem::create_symlink(root + "/report.pdf", root + "/link.pdf");
    std::filesystem::create_directory_symlink(root + "/folder", root + "/folder-link");
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
    const std::string file = "file://" + root;
    const std::string host = g_get_host_name();

    const struct {
        std::string uri;
        std::string path;  // empty: left out
    } cases[] = {
        {file + "/report.pdf", root + "/report.pdf"},
        {"file://localhost" + root + "/report.pdf", root + "/report.pdf"},
        {"file://" + host + root + "/report.pdf", root + "/report.pdf"},
        {file + "/a%20b%C3%A4.txt", root + "/a b\xc3\xa4.txt"},
        {file + "/link.pdf", root + "/link.pdf"},  // the link, as the open dialog gives it
        {"file://fileserver.example.org" + root + "/report.pdf", ""},
        {"smb://fileserver" + root + "/report.pdf", ""},
        {"https://example.org" + root + "/report.pdf", ""},
        {"pavo://resources/index.html", ""},
        {file + "/folder", ""},
        {file + "/folder-link", ""},
        {file + "/pipe", ""},  // reading it would block the Core
        {"file:///dev/null", ""},
        {file + "/missing.txt", ""},
        {file + "/report.pdf%00.exe", ""},
        {"file:report.pdf", ""},
        {root + "/report.pdf", ""},  // a path is no URI
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::vector<tstring> expected =
            c.path.empty() ? std::vector<tstring>{} : std::vector<tstring>{quoraxlib::toWide(c.path, true)};
        EXPECT_EQ(droppedFilePaths({c.uri}), expected) << c.uri;
    }

    // Several at once keep their order, the refused ones left out.
    EXPECT_EQ(droppedFilePaths({file + "/link.pdf", "https://example.org/x", file + "/report.pdf"}),
              (std::vector<tstring>{quoraxlib::toWide(root + "/link.pdf", true),
                                    quoraxlib::toWide(root + "/report.pdf", true)}));
}

}  // namespace
