// The Core installer end to end on the engine's threads: downloads from a loopback HTTP server
// and through the pavo scheme, the checks on the package, the old installations, the slices.
#include "install/installcore.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "browser/PavoSchemeHandlerFactory.h"
#include "engine/webkit/url_request_schemes.h"
#include "tests/install/InstallFixture.h"
#include "tests/install/LoopbackHttpServer.h"
#include "tests/quoraxlib/TempDir.h"

using namespace browser;
using namespace install;

namespace {

const std::vector<ZipEntry> kCorePackage = {
    {"version.txt", "2.1.0\r\n"},
    {"Code/quorax/startup.py", "def launch_main(*args):\n    return 0\n"},
    {"Code/quorax/__init__.py", ""},
    {"git-descriptor.txt", "2.1.0-1-gabc\n"},
};

std::string packageBytes(const std::vector<ZipEntry>& entries) {
    quoraxlib_test::TempDir scratch;
    const std::string path = scratch.file("package.zip");
    EXPECT_TRUE(writeZip(path, entries));
    return quoraxlib_test::readFile(path);
}

// A loopback port that nothing listens on.
int unusedPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const std::string& text : expected) {
        at = std::find(at, lines.end(), text);
        if (at == lines.end())
            return false;
        ++at;
    }
    return true;
}

class InstallCore : public InstallFixture {
protected:
    void serve(const std::string& body, int status = 200) {
        server_.setRoute("/core/corepkg-win32.zip", {status, body, -1, false});
    }
    std::string base() const { return server_.base() + "/core"; }

    void expectInstalled(const std::string& directory) {
        EXPECT_EQ(TempHome::readFile(dataPath("core.ini")), "[install]\nlocation=" + dataPath(directory) + "\n");
        EXPECT_EQ(TempHome::readFile(dataPath(directory + "/Code/quorax/startup.py")), kCorePackage[1].content);
        EXPECT_EQ(TempHome::readFile(dataPath(directory + "/version.txt")), "2.1.0\r\n");
        EXPECT_FALSE(exists(dataPath("corepkg-win32.zip")));
    }

    LoopbackHttpServer server_;
};

TEST_F(InstallCore, InstallsThePackageThatMatchesTheRequest) {
    ASSERT_TRUE(server_.running());
    serve(packageBytes(kCorePackage));
    for (const char* requested : {"2.1", "2.1.0", "2", ""}) {
        SCOPED_TRACE(requested);
        const InstallOutcome outcome = install(base(), requested);
        EXPECT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(outcome.replies, 1);
        expectInstalled("Core-2.1.0");
    }
    const std::vector<std::string> lines = installLog();
    const auto lastRun = std::find(lines.rbegin(), lines.rend(), std::string(80, '-')).base() - 1;
    EXPECT_TRUE(inOrder(
        {lastRun, lines.end()},
        {std::string(80, '-'), "Start Core install.", "Downloading install package: " + base() + "/corepkg-win32.zip",
         "Download complete, success = true", "Downloaded version: 2.1.0", "Delete old Core directories.",
         "Finished deleting old Core directories.", "Install complete - successful.", "Close install log."}))
        << ::testing::PrintToString(lines);
    // The installed Core is the one the program now finds.
    quoraxlib::tstring directory;
    ASSERT_TRUE(getCoreDirectory(directory));
    EXPECT_EQ(directory, TempHome::wide(dataPath("Core-2.1.0")));
}

TEST_F(InstallCore, AsksPastCachesAndSendsNoCredentials) {
    serve(packageBytes(kCorePackage));
    ASSERT_TRUE(install(base(), "2.1").success);
    const std::vector<std::string> requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /core/corepkg-win32.zip HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].find("Cache-Control: no-cache\r\n"), std::string::npos);
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
    EXPECT_EQ(requests[0].find("Cookie"), std::string::npos);
}

TEST_F(InstallCore, EveryBadAnswerOrPackageFailsWithItsLogLine) {
    const std::string good = packageBytes(kCorePackage);
    struct Case {
        const char* name;
        LoopbackHttpServer::Route route;
        const char* requested;
        std::vector<std::string> lines;
    } cases[] = {
        {"404",
         {404, "missing", -1, false},
         "2.1",
         {"Got response status code: 404", "Download complete, success = false"}},
        {"500", {500, "broken", -1, false}, "2.1", {"Got response status code: 500"}},
        {"login asked", {200, good, -1, true}, "2.1", {"Got response status code: 401"}},
        {"dropped mid-body",
         {200, good, static_cast<long>(good.size() / 2), false},
         "2.1",
         {"Request status: UR_FAILED", "Download failed, error code: -354", "Download complete, success = false"}},
        {"empty file",
         {200, "", -1, false},
         "2.1",
         {"Bad zip file: " + dataPath("corepkg-win32.zip"), "Unable to determine core zp file version."}},
        {"truncated zip",
         {200, good.substr(0, good.size() - 30), -1, false},
         "2.1",
         {"Unable to determine core zp file version."}},
        {"no version.txt",
         {200, packageBytes({{"Code/quorax/startup.py", "x"}}), -1, false},
         "2.1",
         {"Unable to determine core zp file version."}},
        {"empty version.txt",
         {200, packageBytes({{"version.txt", ""}, {"Code/quorax/startup.py", "x"}}), -1, false},
         "",
         {"The package's version.txt holds no version.", "Unable to determine core zp file version."}},
        {"blank version.txt",
         {200, packageBytes({{"version.txt", " \r\n"}, {"Code/quorax/startup.py", "x"}}), -1, false},
         "2.1",
         {"The package's version.txt holds no version.", "Unable to determine core zp file version."}},
        {"text around the version",
         {200, packageBytes({{"version.txt", "version 2.1.0\n"}, {"a.txt", "a"}}), -1, false},
         "2.1",
         {"Unable to determine core zp file version."}},
        {"other version",
         {200, good, -1, false},
         "2.2",
         {"Downloaded version: 2.1.0",
          "Install failed because downloaded Core zip file was not version 2.2 as requested."}},
        {"bad request text means 0",
         {200, good, -1, false},
         "2.x",
         {"Bad version number: 2.x",
          "Install failed because downloaded Core zip file was not version 0 as requested."}},
        {"climbing name",
         {200, packageBytes({{"version.txt", "2.1.0"}, {"../escaped.txt", "x"}}), -1, false},
         "2.1",
         {"Refusing zip entry outside the install directory: ../escaped.txt"}},
        {"deep climbing name",
         {200, packageBytes({{"version.txt", "2.1.0"}, {"Code/../../../escaped.txt", "x"}}), -1, false},
         "2.1",
         {"Refusing zip entry outside the install directory: Code/../../../escaped.txt"}},
        {"absolute name",
         {200, packageBytes({{"version.txt", "2.1.0"}, {"/tmp/escaped.txt", "x"}}), -1, false},
         "2.1",
         {"Refusing zip entry outside the install directory: /tmp/escaped.txt"}},
        {"entry longer than declared",
         {200, packageBytes({{"version.txt", "2.1.0"}, {"a.txt", "0123456789", 4}}), -1, false},
         "2.1",
         {"Error reading from zip file: " + dataPath("corepkg-win32.zip")}},
        {"entry shorter than declared",
         {200, packageBytes({{"version.txt", "2.1.0"}, {"a.txt", "0123", 10}}), -1, false},
         "2.1",
         {"Error reading from zip file: " + dataPath("corepkg-win32.zip")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.setRoute("/core/corepkg-win32.zip", c.route);
        std::remove(dataPath("core.ini").c_str());
        std::remove(dataPath("install-core.log").c_str());
        const InstallOutcome outcome = install(base(), c.requested);
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.replies, 1);
        EXPECT_TRUE(inOrder(installLog(), c.lines)) << ::testing::PrintToString(installLog());
        EXPECT_TRUE(installLogHas("Install complete - failed."));
        EXPECT_FALSE(exists(dataPath("corepkg-win32.zip")));
        EXPECT_FALSE(exists(dataPath("core.ini")));
        EXPECT_FALSE(exists(data() + "/escaped.txt"));
        EXPECT_FALSE(exists(home_.data() + "/escaped.txt"));
    }
    EXPECT_TRUE(
        mainLog_.contains("installcore, InstallerRequestClient::GetAuthCredentials (#): "
                          "InstallerRequestClient::GetAuthCredentials called - returning failure."));
    // Nothing of the failures stands in the way of the next attempt.
    serve(good);
    EXPECT_TRUE(install(base(), "2.1").success);
    expectInstalled("Core-2.1.0");
}

// An upgrade that fails at any step leaves the Core in use where core.ini points, whole.
TEST_F(InstallCore, AFailedUpgradeKeepsTheEarlierCore) {
    serve(packageBytes(kCorePackage));
    ASSERT_TRUE(install(base(), "2.1").success);
    const std::string newer = packageBytes({{"version.txt", "2.2.0"}, {"Code/quorax/startup.py", "new"}});
    const struct {
        const char* name;
        LoopbackHttpServer::Route route;
    } cases[] = {
        {"404", {404, "missing", -1, false}},
        {"mismatching package", {200, packageBytes(kCorePackage), -1, false}},
        {"dropped mid-body", {200, newer, static_cast<long>(newer.size() / 2), false}},
        {"bad entry after good ones",
         {200, packageBytes({{"version.txt", "2.2.0"}, {"Code/quorax/startup.py", "new"}, {"../x", "x"}}), -1, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.setRoute("/core/corepkg-win32.zip", c.route);
        EXPECT_FALSE(install(base(), "2.2").success);
        expectInstalled("Core-2.1.0");
        EXPECT_FALSE(exists(dataPath("Core-2.2.0")));
        EXPECT_FALSE(exists(dataPath("Core-2.2.0.partial")));
    }
    // A reinstall of the version in use replaces it whole.
    TempHome::writeFile(dataPath("Core-2.1.0/stale.txt"), "stale");
    serve(packageBytes(kCorePackage));
    ASSERT_TRUE(install(base(), "2.1").success);
    expectInstalled("Core-2.1.0");
    EXPECT_FALSE(exists(dataPath("Core-2.1.0/stale.txt")));
    EXPECT_FALSE(exists(dataPath("Core-2.1.0.old")));
}

TEST(InstallAddress, PlainHttpOnlyFromThisMachine) {
    const struct {
        const wchar_t* base;
        bool allowed;
    } cases[] = {
        {L"https://updates.example.org/core", true},
        {L"pavo://resources", true},
        {L"http://127.0.0.1:8000/core", true},
        {L"http://127.1.2.3/core", true},
        {L"HTTP://localhost:9/core", true},
        {L"http://[::1]:8000/core", true},
        {L"http://updates.example.org/core", false},
        {L"http://10.0.0.1/core", false},
        {L"http://127.0.0.1.evil.example/core", false},
        {L"http://localhost.evil.example/core", false},
        {L"http://user@evil.example/127.0.0.1", false},
        {L"http:", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTamperProofAddress(c.base), c.allowed) << quoraxlib::toNarrow(c.base, true);
}

TEST_F(InstallCore, PlainHttpToAnotherMachineIsRefusedBeforeAnyRequest) {
    const InstallOutcome outcome = install("http://updates.example.org/core", "2.1");
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(
        installLogHas("Refusing to download the Core over plain http from http://updates.example.org/core: "
                      "use https."));
    EXPECT_FALSE(installLogHas("Downloading install package: http://updates.example.org/core/corepkg-win32.zip"));
    EXPECT_FALSE(exists(dataPath("core.ini")));
}

TEST_F(InstallCore, NoServerIsAFailedRequest) {
    std::string address = "http://127.0.0.1:";
    address += std::to_string(unusedPort());
    const InstallOutcome outcome = install(address, "2.1");
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.replies, 1);
    EXPECT_TRUE(inOrder(installLog(), {"Request status: UR_FAILED", "Download failed, error code: -102",
                                       "Download complete, success = false", "Install complete - failed."}));
}

TEST_F(InstallCore, ADestinationThatCannotBeWrittenFails) {
    serve(packageBytes(kCorePackage));
    quoraxlib::createDirectoryTree(TempHome::wide(dataPath("corepkg-win32.zip/inside")));
    const InstallOutcome outcome = install(base(), "2.1");
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.replies, 1);
    EXPECT_TRUE(inOrder(installLog(), {"Unable to create destination file: " + dataPath("corepkg-win32.zip"),
                                       "Unable to delete downloaded install file: " + dataPath("corepkg-win32.zip"),
                                       "Install complete - failed."}));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InstallCore, DirectoryEntriesBecomeDirectories) {
    std::vector<ZipEntry> entries = kCorePackage;
    entries.push_back({"Python/", ""});
    entries.push_back({"Python/Lib/", ""});
    serve(packageBytes(entries));
    ASSERT_TRUE(install(base(), "2.1").success);
    EXPECT_TRUE(std::filesystem::is_directory(dataPath("Core-2.1.0/Python/Lib")));
    expectInstalled("Core-2.1.0");
}

TEST_F(InstallCore, RemovesOldInstallationsButNothingElse) {
    serve(packageBytes(kCorePackage));
    quoraxlib_test::TempDir outside;
    TempHome::writeFile(outside.file("keep.txt"), "mine");
    for (const char* file : {"Core-1.0/version.txt", "Core-1.0/Code/quorax/startup.py", "Core-1.0/Python/a/b/c.py",
                             "Core-2.1.0/stale.txt", "Core-0.9", "Corex/keep.txt", "core-1.0/keep.txt", "hasrun.txt"})
        TempHome::writeFile(dataPath(file), "old");
    quoraxlib::createDirectoryTree(TempHome::wide(dataPath("Core-empty")));
    ASSERT_EQ(::symlink(outside.path().c_str(), dataPath("Core-link").c_str()), 0);

    ASSERT_TRUE(install(base(), "2.1").success);
    for (const char* gone : {"Core-1.0", "Core-0.9", "Core-empty", "Core-link", "Core-2.1.0/stale.txt"})
        EXPECT_FALSE(exists(dataPath(gone))) << gone;
    for (const char* kept : {"Corex/keep.txt", "core-1.0/keep.txt", "hasrun.txt"})
        EXPECT_TRUE(exists(dataPath(kept))) << kept;
    EXPECT_EQ(TempHome::readFile(outside.file("keep.txt")), "mine");
    EXPECT_TRUE(installLogHas("Leftover core directory: " + dataPath("Core-1.0")));
    expectInstalled("Core-2.1.0");
}

TEST_F(InstallCore, AConfiguredCoreIsRemovedOnlyInsideTheDataDirectory) {
    serve(packageBytes(kCorePackage));
    quoraxlib_test::TempDir outside;
    TempHome::writeFile(outside.file("Core-dev/version.txt"), "9.9");
    const std::string own = outside.file("Core-dev");
    struct Case {
        std::string configured;
        std::string path;
        bool removed;
        std::string line;
    } cases[] = {
        {own, own + "/version.txt", false, "Leaving " + own + " alone: it is not inside the data directory."},
        {data(), data() + "/hasrun.txt", false, "Leaving " + data() + " alone: it is not inside the data directory."},
        {dataPath("Core-dev"), dataPath("Core-dev/version.txt"), true,
         "Old core directory is: " + dataPath("Core-dev")},
        // Only a directory is an installation: a file the setting names by mistake stays.
        {dataPath("hasrun.txt"), dataPath("hasrun.txt"), false, "Old core directory is: " + dataPath("hasrun.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        TempHome::writeFile(c.path, "9.9");
        configure("{\"core_directory\": \"" + c.configured + "\"}");
        std::remove(dataPath("install-core.log").c_str());
        const InstallOutcome outcome = install(base(), "2.1");
        EXPECT_TRUE(outcome.success);
        EXPECT_NE(exists(c.path), c.removed);
        EXPECT_TRUE(installLogHas(c.line));
    }
}

// Each clock reading moves time on by 100 ms, so a slice ends after two or three steps. A task
// posted to the FILE thread at the first reading of the deletion and of the unpacking must get
// its turn while that work is still under way.
TEST_F(InstallCore, LongWorkYieldsTheFileThreadBetweenSlices) {
    std::vector<ZipEntry> entries = {{"version.txt", "2.1.0"}};
    for (int i = 0; i < 60; ++i)
        entries.push_back({"Code/many/file" + std::to_string(i) + ".py", std::string(100 + i, 'a' + i % 26)});
    serve(packageBytes(entries));
    for (int i = 0; i < 60; ++i)
        TempHome::writeFile(dataPath("Core-1.0/old/file" + std::to_string(i)), "old");

    struct Turns {
        std::atomic<std::int64_t> now{0};
        std::atomic<bool> deletionMarked{false}, unzipMarked{false};
        std::atomic<bool> deletionMarkerRan{false}, unzipMarkerRan{false};
        std::atomic<bool> oldStillThere{false}, lastEntryStillMissing{false};
    };
    auto turns = std::make_shared<Turns>();
    const std::string oldDir = dataPath("Core-1.0");
    const std::string installDir = dataPath("Core-2.1.0");
    const std::string lastEntry = installDir + ".partial/Code/many/file59.py";
    // Unpacking goes into the .partial folder; the deletion follows once it is in place.
    CoreInstaller::Clock clock = [turns, oldDir, installDir, lastEntry] {
        if (engine::currentlyOn(engine::ThreadId::FILE)) {
            if (exists(installDir)) {
                if (!turns->deletionMarked.exchange(true))
                    engine::postTask(engine::ThreadId::FILE, [turns, oldDir] {
                        turns->oldStillThere = exists(oldDir);
                        turns->deletionMarkerRan = true;
                    });
            } else if (!turns->unzipMarked.exchange(true)) {
                engine::postTask(engine::ThreadId::FILE, [turns, lastEntry] {
                    turns->lastEntryStillMissing = !exists(lastEntry);
                    turns->unzipMarkerRan = true;
                });
            }
        }
        return turns->now += 100;
    };
    ASSERT_TRUE(install(base(), "2.1", clock).success);
    EXPECT_TRUE(turns->deletionMarkerRan);
    EXPECT_TRUE(turns->oldStillThere);
    EXPECT_TRUE(turns->unzipMarkerRan);
    EXPECT_TRUE(turns->lastEntryStillMissing);
    EXPECT_FALSE(exists(oldDir));
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(TempHome::readFile(installDir + "/Code/many/file" + std::to_string(i) + ".py"),
                  entries[static_cast<std::size_t>(i) + 1].content);
}

// A file that cannot be deleted is logged and left, and the installation goes on.
TEST_F(InstallCore, AnUndeletableOldFileDoesNotStopTheInstall) {
    serve(packageBytes(kCorePackage));
    const std::string locked = dataPath("Core-1.0/locked/held.txt");
    TempHome::writeFile(locked, "held");
    TempHome::writeFile(dataPath("Core-1.0/other.txt"), "other");
    bool immutable = false;
    if (::geteuid() == 0) {
        const int fd = ::open(locked.c_str(), O_RDONLY);
        int flags = 0;
        immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, true) &&
                    ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
    } else {
        immutable = ::chmod(dataPath("Core-1.0/locked").c_str(), 0555) == 0;
    }
    if (!immutable)
        GTEST_SKIP() << "no way to make a file undeletable here";
    const InstallOutcome outcome = install(base(), "2.1");
    if (::geteuid() == 0) {
        const int fd = ::open(locked.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    } else {
        ::chmod(dataPath("Core-1.0/locked").c_str(), 0755);
    }
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.replies, 1);
    EXPECT_TRUE(exists(locked));
    EXPECT_FALSE(exists(dataPath("Core-1.0/other.txt")));
    const std::vector<std::string> lines = installLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("Failed to remove file \"" + locked + "\", ", 0) == 0;
    }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("Failed to remove directory \"" + dataPath("Core-1.0") + "\", ", 0) == 0;
    }));
    expectInstalled("Core-2.1.0");
}

// The bundled page asks for pavo://resources/corepkg-win32.zip: the scheme's own handler
// serves it from the dist folder next to the program.
class InstallCoreFromScheme : public InstallFixture {
protected:
    void SetUp() override {
        InstallFixture::SetUp();
        engine::webkit::setRequestScheme(L"pavo", std::make_shared<PavoSchemeHandlerFactory>());
        char pattern[] = "installer-XXXXXX";
        const std::string dist = quoraxlib::toNarrow(quoraxlib::getModuleDirectory(), true) + "/dist";
        std::filesystem::create_directories(dist);
        std::string folder = dist + "/" + pattern;
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        folder_ = folder;
        name_ = std::filesystem::path(folder).filename().string();
    }
    void TearDown() override {
        std::filesystem::remove_all(folder_);
        engine::webkit::setRequestScheme(L"pavo", nullptr);
        InstallFixture::TearDown();
    }

    std::string folder_;
    std::string name_;
};

TEST_F(InstallCoreFromScheme, InstallsFromTheResourcesHost) {
    ASSERT_TRUE(writeZip(folder_ + "/corepkg-win32.zip", kCorePackage));
    const InstallOutcome outcome = install("pavo://resources/" + name_, "2.1");
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.replies, 1);
    EXPECT_EQ(TempHome::readFile(dataPath("core.ini")), "[install]\nlocation=" + dataPath("Core-2.1.0") + "\n");
    EXPECT_TRUE(exists(folder_ + "/corepkg-win32.zip"));
    EXPECT_FALSE(exists(dataPath("corepkg-win32.zip")));
}

TEST_F(InstallCoreFromScheme, AMissingPackageIsAFailedRequest) {
    const InstallOutcome outcome = install("pavo://resources/" + name_, "2.1");
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.replies, 1);
    EXPECT_TRUE(inOrder(installLog(), {"Request status: UR_FAILED", "Download failed, error code: -2",
                                       "Download complete, success = false", "Install complete - failed."}));
}

}  // namespace
