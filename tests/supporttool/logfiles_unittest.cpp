// Which files of the data directory go into the archive, and under which names.
#include <gtest/gtest.h>

#include <algorithm>

#include "supporttool/jobs.h"
#include "supporttool/logfilter.h"
#include "tests/quoraxlib/TempDir.h"
#include "tests/quoraxlib/TempHome.h"

using namespace supporttool;
using quoraxlib::tstring;

namespace {

TEST(IsLogFilePath, DecidesByTheFirstLogMarker) {
    struct Case {
        const wchar_t* path;
        bool isLog;
    };
    const Case cases[] = {
        {L"/d/pavo-frame.log", true},
        {L"/d/install-core.log", true},
        {L"/d/pavo-browser.log-2024", true},
        {L"/d/x.log-", true},
        {L"/d/pavo-frame.log.1", false},
        {L"/d/pavo-frame.logs", false},
        {L"/d/pavo-frame.LOG", false},
        {L"/d/notes.txt", false},
        {L"/d/log", false},
        {L"/d/.log", true},
        {L"/d/sub.log-dir/x.txt", true},
        // The first occurrence decides, even when a later one would match.
        {L"/d/sub.log/x.log", false},
        {L"/home/joe.logan/Data/pavo-frame.log", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isLogFilePath(c.path), c.isLog) << quoraxlib::toNarrow(c.path, true);
}

std::vector<std::string> sorted(const std::vector<tstring>& paths) {
    std::vector<std::string> result;
    for (const tstring& path : paths)
        result.push_back(quoraxlib::toNarrow(path, true));
    std::sort(result.begin(), result.end());
    return result;
}

TEST(CollectLogFiles, TakesLogsRelativeToTheDataDirectory) {
    quoraxlib_test::TempDir dir;
    const std::string data = dir.file("Data");
    for (const char* name : {"pavo-frame.log", "pavo-frame.log.1", "install-core.log", "sub/x.log", "sub/y.txt",
                             "sub/deeper/z.log-old", "config.json"})
        TempHome::writeFile(data + "/" + name, name);

    std::vector<tstring> files;
    ASSERT_TRUE(collectLogFiles(TempHome::wide(data), files));

    EXPECT_EQ(sorted(files),
              (std::vector<std::string>{"install-core.log", "pavo-frame.log", "sub/deeper/z.log-old", "sub/x.log"}));
}

TEST(CollectLogFiles, FindsNothingBelowADirectoryWhosePathHasTheMarker) {
    quoraxlib_test::TempDir dir;
    const std::string data = dir.file("joe.logan/Data");
    TempHome::writeFile(data + "/pavo-frame.log", "log");

    std::vector<tstring> files;
    ASSERT_TRUE(collectLogFiles(TempHome::wide(data), files));
    EXPECT_TRUE(files.empty());
}

TEST(CollectLogFiles, FailsForADirectoryThatCannotBeListed) {
    quoraxlib_test::TempDir dir;
    std::vector<tstring> files{L"stale"};
    EXPECT_FALSE(collectLogFiles(TempHome::wide(dir.file("missing")), files));
    EXPECT_TRUE(files.empty());
}

}  // namespace
