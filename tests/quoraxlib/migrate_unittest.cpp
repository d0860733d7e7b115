// The one-time relocation of the data directory on a temporary tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"
#include "tests/core/LogCapture.h"
#include "tests/quoraxlib/TempHome.h"

using quoraxlib::tstring;

namespace {

void setTime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::set<std::string> filesBelow(const std::string& directory) {
    std::vector<tstring> paths;
    quoraxlib::listFilesRecursive(
        TempHome::wide(directory), [](const tstring&) { return true; }, paths, true);
    std::set<std::string> result;
    for (const tstring& path : paths)
        result.insert(quoraxlib::toNarrow(path, true));
    return result;
}

std::set<std::string> childrenOf(const std::string& directory) {
    std::vector<tstring> names;
    quoraxlib::listChildren(TempHome::wide(directory), names);
    std::set<std::string> result;
    for (const tstring& name : names)
        result.insert(quoraxlib::toNarrow(name, true));
    return result;
}

class MigrateDataDirectory : public ::testing::Test {
protected:
    std::string product() const { return home_.data() + "/Quorax/Pavo"; }
    std::string data() const { return home_.pluginDirectory(); }
    TempHome home_;
};

TEST_F(MigrateDataDirectory, KeepsTheNewestStoreAndTheConfigurationOnly) {
    TempHome::writeFile(data() + "/.quorax/local/local-0/local.dat", "newer");
    TempHome::writeFile(data() + "/old/place/local.dat", "older");
    TempHome::writeFile(data() + "/config.json", "{\"debug\": true}");
    TempHome::writeFile(data() + "/pavo-frame.log", "log");
    TempHome::writeFile(data() + "/Core-1.0/version.txt", "1.0");
    TempHome::writeFile(data() + "/local.dat.bak", "not a store");
    TempHome::writeFile(product() + "/Cache/entry", "cached");
    TempHome::writeFile(product() + "/stray.txt", "stray");
    setTime(data() + "/.quorax/local/local-0/local.dat", 2000000000);
    setTime(data() + "/old/place/local.dat", 1000000000);

    EXPECT_TRUE(quoraxlib::migrateDataDirectory());

    EXPECT_EQ(filesBelow(data()), (std::set<std::string>{"config.json", ".quorax/local/local-0/local.dat"}));
    EXPECT_EQ(TempHome::readFile(data() + "/.quorax/local/local-0/local.dat"), "newer");
    EXPECT_EQ(TempHome::readFile(data() + "/config.json"), "{\"debug\": true}");
    EXPECT_EQ(childrenOf(product()), (std::set<std::string>{"Cache", "Data"}));
    EXPECT_EQ(TempHome::readFile(product() + "/Cache/entry"), "cached");
}

TEST_F(MigrateDataDirectory, MovesAnOlderStoreFoundElsewhereIntoPlace) {
    TempHome::writeFile(data() + "/a/local.dat", "older");
    TempHome::writeFile(data() + "/b/c/local.dat", "newest");
    setTime(data() + "/a/local.dat", 1000000000);
    setTime(data() + "/b/c/local.dat", 1500000000);

    EXPECT_TRUE(quoraxlib::migrateDataDirectory());

    EXPECT_EQ(filesBelow(data()), (std::set<std::string>{".quorax/local/local-0/local.dat"}));
    EXPECT_EQ(TempHome::readFile(data() + "/.quorax/local/local-0/local.dat"), "newest");
}

TEST_F(MigrateDataDirectory, DiscardsFilesParkedByAnEarlierRun) {
    TempHome::writeFile(product() + "/local.dat", "stale store");
    TempHome::writeFile(product() + "/config.json", "stale config");
    TempHome::writeFile(data() + "/hasrun.txt", "1.0.185");

    EXPECT_TRUE(quoraxlib::migrateDataDirectory());

    EXPECT_EQ(childrenOf(product()), std::set<std::string>{});
    EXPECT_FALSE(quoraxlib::pathExists(TempHome::wide(data())));
}

TEST_F(MigrateDataDirectory, TrustsNoStoreWithATimeOfZero) {
    TempHome::writeFile(data() + "/x/local.dat", "undated");
    setTime(data() + "/x/local.dat", 0);

    EXPECT_TRUE(quoraxlib::migrateDataDirectory());

    EXPECT_EQ(childrenOf(product()), std::set<std::string>{});
}

TEST_F(MigrateDataDirectory, LeavesWhatALinkPointsAt) {
    const std::string outside = home_.root() + "/outside";
    TempHome::writeFile(outside + "/mail.mbox", "mail");
    TempHome::writeFile(data() + "/config.json", "{}");
    ASSERT_EQ(::symlink(outside.c_str(), (data() + "/linked").c_str()), 0);

    EXPECT_TRUE(quoraxlib::migrateDataDirectory());

    EXPECT_EQ(TempHome::readFile(outside + "/mail.mbox"), "mail");
    EXPECT_EQ(filesBelow(data()), std::set<std::string>{"config.json"});
}

// The relocation removes the data directory with the program's open log file in it: the log
// starts again there and names every entry that went, one line each.
TEST_F(MigrateDataDirectory, LogsEachEntryItRemovesInTheLogFileOpenedAgain) {
    TempHome::writeFile(data() + "/SampleMaildir/cur/1:2,S", "mail");
    TempHome::writeFile(data() + "/Core-1.0/version.txt", "1.0");
    TempHome::writeFile(product() + "/stray.txt", "stray");
    TempHome::writeFile(data() + "/config.json", "{}");
    quoraxlib::AppStartLogging(quoraxlib::LogKind::Program);
    QLOG(L"before");

    EXPECT_TRUE(quoraxlib::migrateDataDirectory());
    quoraxlib::AppStopLogging();

    const std::vector<std::string> texts = logFileTexts(data() + "/pavo-frame.log");
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], std::string(80, '-'));
    EXPECT_EQ(texts[1], "Start logging.");
    EXPECT_EQ(texts.back(), "Stop logging.");
    EXPECT_EQ(std::set<std::string>(texts.begin() + 2, texts.end() - 1),
              (std::set<std::string>{
                  "First-run relocation removed " + data() + "/SampleMaildir.",
                  "First-run relocation removed " + data() + "/Core-1.0.",
                  "First-run relocation removed " + data() + "/pavo-frame.log.",
                  "First-run relocation removed " + data() + ".",
                  "First-run relocation removed " + product() + "/stray.txt.",
              }));
    EXPECT_EQ(filesBelow(data()), (std::set<std::string>{"config.json", "pavo-frame.log"}));
}

// A data directory that links to a folder elsewhere: the link goes, the folder's entries stay
// and no line claims them.
TEST_F(MigrateDataDirectory, ADataDirectoryLinkGoesAloneAndIsLoggedAlone) {
    const std::string elsewhere = home_.root() + "/elsewhere";
    TempHome::writeFile(elsewhere + "/SampleMaildir/cur/1:2,S", "mail");
    TempHome::writeFile(product() + "/Cache/entry", "cached");
    ASSERT_EQ(::symlink(elsewhere.c_str(), data().c_str()), 0);
    LogCapture log;

    EXPECT_TRUE(quoraxlib::migrateDataDirectory());

    EXPECT_EQ(TempHome::readFile(elsewhere + "/SampleMaildir/cur/1:2,S"), "mail");
    std::vector<std::string> relocation;
    for (const std::string& text : log.texts())
        if (text.rfind("First-run relocation", 0) == 0)
            relocation.push_back(text);
    EXPECT_EQ(relocation, std::vector<std::string>{"First-run relocation removed " + data() + "."});
}

TEST_F(MigrateDataDirectory, DoesNothingWithoutAWritableDirectory) {
    // The rooted "/Quorax/Pavo" an empty directory gives, inside the test's tree: the migration
    // runs in a child whose root is that tree (a user namespace lets a non-root user chroot).
    const std::string rooted = home_.root() + "/Quorax/Pavo";
    TempHome::writeFile(rooted + "/stray.txt", "stray");
    TempHome::writeFile(rooted + "/Data/config.json", "{}");
    TempHome::writeFile(rooted + "/Data/x/local.dat", "store");
    const std::set<std::string> before = filesBelow(home_.root());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() != 0 && ::unshare(CLONE_NEWUSER) != 0)
            ::_exit(77);
        if (::chroot(home_.root().c_str()) != 0 || ::chdir("/") != 0)
            ::_exit(77);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("HOME");
        quoraxlib::resetWritableDirectory();
        ::_exit(quoraxlib::migrateDataDirectory() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no chroot here: neither root nor user namespaces";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the migration reported success";
    EXPECT_EQ(filesBelow(home_.root()), before);
    EXPECT_EQ(TempHome::readFile(rooted + "/stray.txt"), "stray");
}

}  // namespace
