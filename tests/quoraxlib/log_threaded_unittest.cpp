#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "quoraxlib/log.h"
#include "tests/quoraxlib/TempDir.h"

namespace {

using quoraxlib_test::readFile;
using quoraxlib_test::TempDir;

struct ConcurrencyCase {
    const char* name;
    std::int32_t maxSize;
};

class ConcurrentWriters : public ::testing::TestWithParam<ConcurrencyCase> {};

// Every line is whole and every line is somewhere, also while the file rolls over under the
// writers.
TEST_P(ConcurrentWriters, LinesNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    TempDir dir;
    const std::string path = dir.file("shared.log");
    quoraxlib::LogWriter writer;
    writer.setPath(quoraxlib::toWide(path, true));
    writer.setMaxSize(GetParam().maxSize);
    writer.setKeepCount(1000);
    ASSERT_TRUE(writer.open());

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&writer, t] {
            // Long enough that a torn write would show.
            const quoraxlib::tstring padding(150, static_cast<wchar_t>(L'a' + t));
            for (int n = 0; n < kLines; ++n)
                writer.writeLine(quoraxlib::formatString(L"T%d N%d %s", t, n, padding.c_str()));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    writer.close();

    const std::regex line(R"(\[[^\]]*\] T(\d) N(\d+) ([a-h])\3{149}\r\n)");
    std::set<std::pair<int, int>> seen;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        const std::string content = readFile(entry.path().string());
        std::size_t matchedBytes = 0;
        for (std::sregex_iterator it(content.begin(), content.end(), line), end; it != end; ++it) {
            EXPECT_EQ(static_cast<std::size_t>(it->position(0)), matchedBytes) << entry.path();
            matchedBytes += static_cast<std::size_t>(it->length(0));
            EXPECT_TRUE(seen.emplace(std::stoi((*it)[1]), std::stoi((*it)[2])).second);
        }
        EXPECT_EQ(matchedBytes, content.size()) << entry.path();
        if (GetParam().maxSize > 0) {
            EXPECT_LE(content.size(), static_cast<std::size_t>(GetParam().maxSize));
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
    if (GetParam().maxSize > 0) {
        EXPECT_GT(files, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentWriters,
                         ::testing::Values(ConcurrencyCase{"NoRollover", 0}, ConcurrencyCase{"Rollover", 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
