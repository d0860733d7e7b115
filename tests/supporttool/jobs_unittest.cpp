// The two jobs on a temporary home: the archive put in place whole or not at all, and the
// data files deleted around what must survive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "supporttool/jobs.h"
#include "tests/quoraxlib/TempHome.h"
#include "tests/supporttool/ZipReader.h"

using namespace supporttool;
using quoraxlib::tstring;

namespace {

std::set<std::string> childrenOf(const std::string& directory) {
    std::vector<tstring> names;
    quoraxlib::listChildren(TempHome::wide(directory), names);
    std::set<std::string> result;
    for (const tstring& name : names)
        result.insert(quoraxlib::toNarrow(name, true));
    return result;
}

std::set<std::string> entryNames(const std::string& zip) {
    std::vector<ZipEntry> entries;
    EXPECT_TRUE(readZip(zip, entries)) << zip;
    std::set<std::string> names;
    for (const ZipEntry& entry : entries)
        names.insert(entry.name);
    return names;
}

class ZipLogs : public ::testing::Test {
protected:
    ZipLogs() { quoraxlib::createDirectoryTree(TempHome::wide(desktop())); }
    std::string desktop() const { return home_.home() + "/Desktop"; }
    std::string zip() const { return desktop() + "/PavoLogs.zip"; }
    std::string data() const { return home_.pluginDirectory(); }
    TempHome home_;
};

TEST_F(ZipLogs, PutsTheLogFilesOnTheDesktop) {
    for (const char* name : {"pavo-frame.log", "pavo-frame.log.1", "install-core.log", "sub/x.log", "config.json"})
        TempHome::writeFile(data() + "/" + name, name);

    ZipLogsJob job(TempHome::wide(desktop()));
    ASSERT_TRUE(job.run());

    EXPECT_EQ(entryNames(zip()), (std::set<std::string>{"pavo-frame.log", "install-core.log", "sub/x.log"}));
    EXPECT_EQ(childrenOf(desktop()), std::set<std::string>{"PavoLogs.zip"});
    EXPECT_EQ(TempHome::readFile(data() + "/pavo-frame.log"), "pavo-frame.log") << "zip-logs deletes nothing";
}

TEST_F(ZipLogs, KeepsTheEarlierArchiveAndLeavesNoPartOneWhenAFileFails) {
    TempHome::writeFile(zip(), "earlier archive");
    TempHome::writeFile(data() + "/pavo-frame.log", "log");
    ASSERT_EQ(::symlink("/nonexistent/target", (data() + "/vanished.log").c_str()), 0);

    ZipLogsJob job(TempHome::wide(desktop()));
    EXPECT_FALSE(job.run());

    EXPECT_EQ(childrenOf(desktop()), std::set<std::string>{"PavoLogs.zip"});
    EXPECT_EQ(TempHome::readFile(zip()), "earlier archive");
}

TEST_F(ZipLogs, FailsWithoutAUsableFolder) {
    TempHome::writeFile(data() + "/pavo-frame.log", "log");
    const std::string notAFolder = home_.root() + "/file";
    TempHome::writeFile(notAFolder, "x");

    EXPECT_FALSE(ZipLogsJob(L"").run());
    EXPECT_FALSE(ZipLogsJob(TempHome::wide(notAFolder)).run());
    EXPECT_FALSE(ZipLogsJob(TempHome::wide(home_.root() + "/missing")).run());
    EXPECT_FALSE(quoraxlib::pathExists(L"PavoLogs.zip")) << "never relative to the working directory";
}

TEST_F(ZipLogs, FailsWithoutADataDirectory) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    quoraxlib::resetWritableDirectory();

    EXPECT_FALSE(ZipLogsJob(TempHome::wide(desktop())).run());
    EXPECT_EQ(childrenOf(desktop()), std::set<std::string>{});
}

TEST_F(ZipLogs, AnAbandonedJobLeavesNothing) {
    TempHome::writeFile(data() + "/pavo-frame.log", "log");
    ZipLogsJob job(TempHome::wide(desktop()));
    job.abandon();

    EXPECT_FALSE(job.run());
    EXPECT_EQ(childrenOf(desktop()), std::set<std::string>{});
}

TEST(DeleteData, KeepsCacheNewestStoreAndConfiguration) {
    TempHome home;
    const std::string product = home.data() + "/Quorax/Pavo";
    const std::string data = home.pluginDirectory();
    TempHome::writeFile(product + "/Cache/entry", "cached");
    TempHome::writeFile(data + "/config.json", "{}");
    TempHome::writeFile(data + "/older/local.dat", "older");
    TempHome::writeFile(data + "/newer/local.dat", "newer");
    TempHome::writeFile(data + "/pavo-frame.log", "log");
    TempHome::writeFile(data + "/Core-1.2.3/version.txt", "1.2.3");
    const timespec older[2] = {{1000000000, 0}, {1000000000, 0}};
    const timespec newer[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (data + "/older/local.dat").c_str(), older, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (data + "/newer/local.dat").c_str(), newer, 0), 0);
    const std::string outside = home.root() + "/outside.txt";
    TempHome::writeFile(outside, "outside");

    EXPECT_TRUE(deleteDataFiles());

    EXPECT_EQ(childrenOf(product), (std::set<std::string>{"Cache", "Data"}));
    EXPECT_EQ(childrenOf(data), (std::set<std::string>{".quorax", "config.json"}));
    EXPECT_EQ(TempHome::readFile(data + "/.quorax/local/local-0/local.dat"), "newer");
    EXPECT_EQ(TempHome::readFile(product + "/Cache/entry"), "cached");
    EXPECT_EQ(TempHome::readFile(outside), "outside");
}

}  // namespace
