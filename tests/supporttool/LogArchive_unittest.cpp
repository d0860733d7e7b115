// The archive writer, read back with minizip's unzip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "supporttool/LogArchive.h"
#include "tests/quoraxlib/TempDir.h"
#include "tests/quoraxlib/TempHome.h"
#include "tests/supporttool/ZipReader.h"

using namespace supporttool;
using quoraxlib::tstring;

namespace {

void setTime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

class WriteArchive : public ::testing::Test {
protected:
    std::string data() const { return dir_.file("Data"); }
    std::string zip() const { return dir_.file("PavoLogs.zip"); }
    void write(const std::string& relative, const std::string& content) {
        TempHome::writeFile(data() + "/" + relative, content);
    }
    int run(const std::vector<tstring>& files) {
        return writeArchive(TempHome::wide(data()), files, TempHome::wide(zip()));
    }
    quoraxlib_test::TempDir dir_;
};

TEST_F(WriteArchive, StoresEachFileUnderItsNameInOrder) {
    std::string big;
    for (int i = 0; big.size() < 100000; ++i)
        big += "[12/24/2025 10:00:00.000 +100 >main] line " + std::to_string(i) + "\r\n";
    write("pavo-frame.log", big);
    write("empty.log", "");
    write("sub/x.log", "in a subdirectory");
    write("caf\xc3\xa9.log", "accented");

    ASSERT_EQ(run({L"pavo-frame.log", L"empty.log", L"/sub/x.log", L"caf\u00e9.log"}), 0);

    std::vector<ZipEntry> entries;
    ASSERT_TRUE(readZip(zip(), entries));
    ASSERT_EQ(entries.size(), 4u);
    const std::pair<std::string, std::string> expected[] = {{"pavo-frame.log", big},
                                                            {"empty.log", ""},
                                                            {"sub/x.log", "in a subdirectory"},
                                                            {"caf\xc3\xa9.log", "accented"}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].first);
        EXPECT_EQ(entries[i].content, expected[i].second) << entries[i].name;
        EXPECT_EQ(entries[i].method, 8u) << entries[i].name;
        EXPECT_TRUE(entries[i].flag & (1u << 11)) << "names are marked as UTF-8";
    }
}

TEST_F(WriteArchive, DatesEntriesByLocalModificationTime) {
    struct Case {
        const char* name;
        time_t modified;
        unsigned year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {"summer.log", localTime(2021, 6, 15, 12, 34, 56), 2021, 6, 15, 12, 34, 56},
        {"odd-second.log", localTime(2019, 1, 2, 3, 4, 5), 2019, 1, 2, 3, 4, 4},
        {"new-year.log", localTime(2000, 1, 1, 0, 0, 0), 2000, 1, 1, 0, 0, 0},
        // Before the format's first day: the earliest date it holds, not a wrapped year.
        {"epoch.log", localTime(1975, 3, 3, 10, 0, 0), 1980, 1, 1, 0, 0, 0},
    };
    std::vector<tstring> files;
    for (const Case& c : cases) {
        write(c.name, c.name);
        setTime(data() + "/" + c.name, c.modified);
        files.push_back(TempHome::wide(c.name));
    }

    ASSERT_EQ(run(files), 0);

    std::vector<ZipEntry> entries;
    ASSERT_TRUE(readZip(zip(), entries));
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Case& c = cases[i];
        const tm_unz& t = entries[i].time;
        EXPECT_EQ(t.tm_year, c.year) << c.name;
        EXPECT_EQ(t.tm_mon + 1, c.month) << c.name;
        EXPECT_EQ(t.tm_mday, c.day) << c.name;
        EXPECT_EQ(t.tm_hour, c.hour) << c.name;
        EXPECT_EQ(t.tm_min, c.minute) << c.name;
        EXPECT_EQ(t.tm_sec, c.second) << c.name;
    }
}

TEST_F(WriteArchive, ReplacesAnEarlierArchive) {
    TempHome::writeFile(zip(), "not a zip at all");
    write("a.log", "a");

    ASSERT_EQ(run({L"a.log"}), 0);

    std::vector<ZipEntry> entries;
    ASSERT_TRUE(readZip(zip(), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].content, "a");
}

TEST_F(WriteArchive, WritesAnEmptyArchiveForNoFiles) {
    ASSERT_EQ(run({}), 0);
    // minizip's reader refuses an archive without entries; the file is the bare end record.
    EXPECT_EQ(quoraxlib_test::readFile(zip()), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST_F(WriteArchive, StopsAtAFileThatCannotBeOpened) {
    write("first.log", "first");
    write("third.log", "third");

    EXPECT_EQ(run({L"first.log", L"gone.log", L"third.log"}), kArchiveFileError);

    std::vector<ZipEntry> entries;
    ASSERT_TRUE(readZip(zip(), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "first.log");
}

TEST_F(WriteArchive, FailsForADirectoryInPlaceOfAFile) {
    TempHome::writeFile(data() + "/folder.log/inner", "x");
    EXPECT_EQ(run({L"folder.log"}), kArchiveFileError);
}

TEST_F(WriteArchive, FailsWhenTheArchiveCannotBeCreated) {
    write("a.log", "a");
    EXPECT_EQ(writeArchive(TempHome::wide(data()), {L"a.log"}, TempHome::wide(dir_.file("missing/PavoLogs.zip"))),
              kArchiveFileError);
}

}  // namespace
