// Path rules, the per-user directories and the file operations.
#include "quoraxlib/directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "tests/core/LogCapture.h"
#include "tests/quoraxlib/TempHome.h"

using quoraxlib::tstring;

namespace {

tstring w(const std::string& text) {
    return quoraxlib::toWide(text, true);
}

std::string n(const tstring& text) {
    return quoraxlib::toNarrow(text, true);
}

bool hasText(const LogCapture& log, const std::string& text) {
    const auto texts = log.texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// ---- path arithmetic ------------------------------------------------------------------

TEST(JoinPath, InsertsOneSeparatorUnlessThereIsOne) {
    struct Case {
        const char* a;
        const char* b;
        const char* expected;
    } cases[] = {
        {"/a/", "b", "/a/b"}, {"/a", "b", "/a/b"},   {"", "b", "/b"},
        {"a", "", "a/"},      {"a\\", "b", "a\\/b"},  // "\" is an ordinary character here
        {"/", "etc", "/etc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(n(quoraxlib::joinPath(w(c.a), w(c.b))), c.expected) << c.a << " + " << c.b;
    }
    EXPECT_EQ(n(quoraxlib::joinPath(L"/w", L"Quorax", L"Pavo", L"Data")), "/w/Quorax/Pavo/Data");
    EXPECT_EQ(n(quoraxlib::joinPath(L"", L"Quorax", L"Pavo")), "/Quorax/Pavo");
    EXPECT_EQ(n(quoraxlib::joinPath(L"/w/", L"a/", L"b")), "/w/a/b");
}

TEST(SplitPath, CutsAtTheLastSeparatorAndKeepsALoneRoot) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
    } cases[] = {
        {"/a/b", "/a", "b"}, {"/a", "/", "a"}, {"a", "", "a"},       {"a/b/", "a/b", ""},
        {"/", "/", ""},      {"", "", ""},     {"a\\b", "", "a\\b"},
    };
    for (const Case& c : cases) {
        const auto [directory, name] = quoraxlib::splitPath(w(c.path));
        EXPECT_EQ(n(directory), c.directory) << c.path;
        EXPECT_EQ(n(name), c.name) << c.path;
    }
    EXPECT_TRUE(quoraxlib::splitDrive(L"C:/a").first.empty());
}

TEST(IsAbsolutePath, OnlyARootedPathIs) {
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {{"/a", true}, {"/", true}, {"a/b", false}, {"", false}, {"C:/a", false}, {"\\a", false}};
    for (const Case& c : cases)
        EXPECT_EQ(quoraxlib::isAbsolutePath(w(c.path)), c.absolute) << c.path;
}

TEST(NormalizePath, ResolvesDotsWithoutClimbingOutOfTheRoot) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/a/./b/../c/", "/a/c"},
        {"", "."},
        {".", "."},
        {"./", "."},
        {"../../a", "../../a"},
        {"a/..", "."},
        {"a/../..", ".."},
        {"a/b/../../../c", "../c"},
        {"/..", "/"},
        {"/../../etc/passwd", "/etc/passwd"},
        {"//a//b//", "/a/b"},
        {"/", "/"},
        {"a/", "a"},
        {"a\\..\\b", "a\\..\\b"},
        {"/a/b/..", "/a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(n(quoraxlib::normalizePath(w(c.path))), c.expected) << c.path;
}

TEST(IsPathInside, ComparesNormalisedPathsByTheirParents) {
    struct Case {
        const char* path;
        const char* directory;
        bool inside;
    } cases[] = {
        {"/x/y/../z/f.txt", "/x", true},
        {"/x/../w/f.txt", "/x", false},
        {"/x", "/x", true},
        {"/x/", "/x", true},
        {"/xy/f", "/x", false},
        {"/x/../../x/f", "/x", true},
        {"/", "/x", false},
        {"/a/b", "/", true},
        {"a/b", "a", true},
        {"a", "b", false},
        {"../x", ".", false},
        {"/X/f", "/x", false},
        {"/x/..\\f", "/x", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoraxlib::isPathInside(w(c.path), w(c.directory)), c.inside) << c.path << " in " << c.directory;
    }
}

// ---- per-user directories -------------------------------------------------------------

TEST(HomeDirectory, TakesTheFirstUsableVariable) {
    struct Case {
        const char* home;
        const char* profile;
        const char* drive;
        const char* path;
        const char* expected;
    } cases[] = {
        {"/h", "/p", "D:", "/x", "/h"},           {"", "/p", "D:", "/x", "/p"},
        {nullptr, nullptr, "D:", "/x", "D:/x"},   {nullptr, nullptr, "D:", nullptr, ""},
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    TempHome home;
    for (const Case& c : cases) {
        const std::pair<const char*, const char*> variables[] = {
            {"HOME", c.home}, {"USERPROFILE", c.profile}, {"HOMEDRIVE", c.drive}, {"HOMEPATH", c.path}};
        for (const auto& [name, value] : variables) {
            if (value) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
        EXPECT_EQ(n(quoraxlib::getHomeDirectory()), c.expected);
    }
}

TEST(WritableDirectory, ComesFromXdgDataHomeAndIsKept) {
    TempHome home;
    LogCapture log;
    EXPECT_EQ(n(quoraxlib::getWritableDirectory()), home.data());
    EXPECT_TRUE(hasText(log, "getWritableDirectory: Got folder location from SHGetKnownFolderPath: " + home.data()));

    const std::string elsewhere = home.root() + "/elsewhere";
    ::setenv("XDG_DATA_HOME", elsewhere.c_str(), 1);
    EXPECT_EQ(n(quoraxlib::getWritableDirectory()), home.data());
    quoraxlib::resetWritableDirectory();
    EXPECT_EQ(n(quoraxlib::getWritableDirectory()), elsewhere);
}

// A first run may come before anything made the folder: it is made then, for the user alone.
TEST(WritableDirectory, AMissingXdgDataHomeIsCreatedPrivate) {
    TempHome home;
    const std::string dataHome = home.root() + "/fresh/share";
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    EXPECT_EQ(n(quoraxlib::getWritableDirectory()), dataHome);
    struct stat info {};
    ASSERT_EQ(::stat(dataHome.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(n(quoraxlib::getDataDirectory()), dataHome + "/Quorax/Pavo/Data");
}

TEST(WritableDirectory, FallsBackToTheHomeDefaultAndCreatesIt) {
    for (const char* dataHome : {static_cast<const char*>(nullptr), "relative/share"}) {
        TempHome home;
        if (dataHome) {
            ::setenv("XDG_DATA_HOME", dataHome, 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        LogCapture log;
        const std::string expected = home.home() + "/.local/share";
        EXPECT_EQ(n(quoraxlib::getWritableDirectory()), expected);
        EXPECT_TRUE(quoraxlib::isDirectory(w(expected)));
        struct stat info {};
        ASSERT_EQ(::stat(expected.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(hasText(log,
                            "getWritableDirectory: Got folder location from SHGetSpecialFolderPath(..., "
                            "CSIDL_LOCAL_APPDATA, ...), path is " +
                                expected + "."));
    }
}

TEST(WritableDirectory, NoneFoundIsLoggedAndLookedForAgain) {
    TempHome home;
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    LogCapture log;
    EXPECT_EQ(quoraxlib::getWritableDirectory(), L"");
    EXPECT_TRUE(hasText(log, "Failed to find writable directory."));
    EXPECT_EQ(quoraxlib::getProductDirectory(), L"/Quorax/Pavo");
    EXPECT_EQ(quoraxlib::getDataDirectory(), L"");

    ::setenv("XDG_DATA_HOME", home.data().c_str(), 1);
    EXPECT_EQ(n(quoraxlib::getWritableDirectory()), home.data());
}

TEST(PluginDirectory, CreatesTheWholeChainBelowAnExistingWritableDirectory) {
    TempHome home;
    ASSERT_TRUE(quoraxlib::createDirectoryTree(w(home.data())));
    LogCapture log;
    EXPECT_EQ(n(quoraxlib::getDataDirectory()), home.pluginDirectory());
    EXPECT_TRUE(quoraxlib::isDirectory(w(home.pluginDirectory())));
    EXPECT_TRUE(hasText(log, "getPluginDirectory: Plugin directory \"" + home.pluginDirectory() +
                                 "\" does not exist, will create it."));
    EXPECT_EQ(n(quoraxlib::getProductDirectory()), home.data() + "/Quorax/Pavo");

    const auto before = log.texts().size();
    EXPECT_EQ(n(quoraxlib::getDataDirectory()), home.pluginDirectory());
    EXPECT_EQ(log.texts().size(), before);
}

// A file where a folder of XDG_DATA_HOME's path should be: the folder cannot be made.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(PluginDirectory, IsPrivateWhateverTheUmaskAndOldOpenModesAreTightened) {
    TempHome home;
    const mode_t old = ::umask(0);
    const std::string data = home.pluginDirectory();
    EXPECT_EQ(n(quoraxlib::getDataDirectory()), data);
    for (const std::string& path : {data, data + "/..", data + "/../.."})
        EXPECT_EQ(modeOf(path), 0700u) << path;
    ::umask(old);

    // As an earlier version left another one: open folders and files, a script, a link.
    TempHome earlier;
    const std::string open = earlier.pluginDirectory();
    TempHome::writeFile(open + "/hasrun.txt", "1.0");
    TempHome::writeFile(open + "/run.sh", "");
    TempHome::writeFile(open + "/Accounts/accounts.json", "[]");
    for (const std::string& path : {open + "/../..", open + "/..", open, open + "/Accounts"})
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
    ::chmod((open + "/hasrun.txt").c_str(), 0644);
    ::chmod((open + "/run.sh").c_str(), 0755);
    ::chmod((open + "/Accounts/accounts.json").c_str(), 0644);
    ASSERT_EQ(::symlink("/etc/passwd", (open + "/link").c_str()), 0);
    EXPECT_EQ(n(quoraxlib::getDataDirectory()), open);
    EXPECT_EQ(modeOf(open), 0700u);
    EXPECT_EQ(modeOf(open + "/.."), 0700u);
    EXPECT_EQ(modeOf(open + "/../.."), 0700u);
    EXPECT_EQ(modeOf(open + "/hasrun.txt"), 0600u);
    EXPECT_EQ(modeOf(open + "/run.sh"), 0700u);
    EXPECT_TRUE(quoraxlib::isSymbolicLink(w(open + "/link")));
    EXPECT_EQ(modeOf("/etc/passwd"), 0644u);
    // Folders inside are the Core's to tighten, with what they hold.
    EXPECT_EQ(modeOf(open + "/Accounts"), 0755u);
    EXPECT_EQ(modeOf(open + "/Accounts/accounts.json"), 0644u);
}

TEST(PrivateFiles, AreMadeOrTightenedAndLinksAreLeftAlone) {
    TempHome home;
    const std::string file = home.home() + "/python-debug.log";
    const mode_t old = ::umask(0);
    EXPECT_TRUE(quoraxlib::createPrivateFile(w(file)));
    EXPECT_EQ(modeOf(file), 0600u);
    ::chmod(file.c_str(), 0666);
    EXPECT_TRUE(quoraxlib::createPrivateFile(w(file)));
    EXPECT_EQ(modeOf(file), 0600u);
    ::umask(old);
    ASSERT_EQ(::symlink(file.c_str(), (home.home() + "/link").c_str()), 0);
    EXPECT_FALSE(quoraxlib::createPrivateFile(w(home.home() + "/link")));
    EXPECT_FALSE(quoraxlib::makePrivate(w(home.home() + "/link")));
    EXPECT_FALSE(quoraxlib::makePrivate(w(home.home() + "/missing")));
}

TEST(PluginDirectory, FailsWhenTheWritableDirectoryCannotBeMade) {
    TempHome home;
    const std::string blocker = home.root() + "/a-file";
    TempHome::writeFile(blocker, "x");
    const std::string dataHome = blocker + "/share";
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    LogCapture log;
    EXPECT_EQ(quoraxlib::getDataDirectory(), L"");
    EXPECT_TRUE(hasText(log, "getWritableDirectory: Unable to create " + dataHome + ", error 20."));
    EXPECT_TRUE(hasText(log, "getPluginDirectory: Plugin directory tree parent \"" + dataHome +
                                 "\" does not exist, returning failure."));
}

TEST(ModuleDirectory, IsTheDirectoryOfTheRunningProgram) {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(length, 0);
    const std::string program(buffer, static_cast<std::size_t>(length));
    EXPECT_EQ(n(quoraxlib::getModuleDirectory()), program.substr(0, program.rfind('/')));
}

TEST(ConfigHomeDirectory, PrefersAnAbsoluteXdgConfigHome) {
    TempHome home;
    EXPECT_EQ(n(quoraxlib::getConfigHomeDirectory()), home.config());
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(n(quoraxlib::getConfigHomeDirectory()), home.home() + "/.config");
    ::unsetenv("HOME");
    EXPECT_EQ(quoraxlib::getConfigHomeDirectory(), L"");
}

// ---- file operations ------------------------------------------------------------------

TEST(CreateDirectoryTree, CreatesMissingParents) {
    TempHome home;
    TempHome::writeFile(home.root() + "/file", "x");
    struct Case {
        std::string path;
        bool result;
        bool directoryAfter;
    } cases[] = {
        {home.root() + "/a/b/c", true, true},
        {home.root() + "/t/u/", true, true},
        {home.root() + "/a/b", true, true},
        {home.root() + "/file", true, false},  // an existing entry of any kind
        {home.root() + "/file/sub", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoraxlib::createDirectoryTree(w(c.path)), c.result) << c.path;
        EXPECT_EQ(quoraxlib::isDirectory(w(c.path)), c.directoryAfter) << c.path;
    }
}

TEST(CreateDirectoryTree, WorksOnRelativePaths) {
    TempHome home;
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(home.root().c_str()), 0);
    EXPECT_TRUE(quoraxlib::createDirectoryTree(L"rel/a"));
    EXPECT_TRUE(quoraxlib::isDirectory(w(home.root() + "/rel/a")));
    ASSERT_EQ(::chdir(previous), 0);
}

TEST(RemovePath, RemovesATreeButNeverFollowsLinks) {
    TempHome home;
    const std::string outside = home.root() + "/outside";
    TempHome::writeFile(outside + "/keep.txt", "keep");
    TempHome::writeFile(home.root() + "/tree/a/b/file", "x");
    TempHome::writeFile(home.root() + "/tree/top", "x");
    ASSERT_EQ(::symlink(outside.c_str(), (home.root() + "/tree/a/link").c_str()), 0);

    EXPECT_TRUE(quoraxlib::removePath(w(home.root() + "/tree")));
    EXPECT_FALSE(quoraxlib::pathExists(w(home.root() + "/tree")));
    EXPECT_EQ(TempHome::readFile(outside + "/keep.txt"), "keep");

    EXPECT_TRUE(quoraxlib::removePath(w(outside + "/keep.txt")));
    EXPECT_FALSE(quoraxlib::removePath(w(outside + "/keep.txt")));
}

TEST(ListChildren, GivesTheEntriesWithoutDotNames) {
    TempHome home;
    TempHome::writeFile(home.root() + "/dir/f1", "");
    TempHome::writeFile(home.root() + "/dir/.hidden", "");
    quoraxlib::createDirectoryTree(w(home.root() + "/dir/sub"));
    std::vector<tstring> names;
    ASSERT_TRUE(quoraxlib::listChildren(w(home.root() + "/dir"), names));
    EXPECT_EQ(std::set<tstring>(names.begin(), names.end()), (std::set<tstring>{L"f1", L".hidden", L"sub"}));

    EXPECT_FALSE(quoraxlib::listChildren(w(home.root() + "/missing"), names));
    EXPECT_TRUE(names.empty());
}

TEST(ListFilesRecursive, FindsAcceptedFilesAtAnyDepth) {
    TempHome home;
    const std::string top = home.root() + "/top";
    for (const char* file : {"a.txt", "b.log", "d1/c.txt", "d1/d2/e.txt", "d1/d2/f.log", "d3/g.txt"}) {
        TempHome::writeFile(top + "/" + file, "");
    }
    quoraxlib::createDirectoryTree(w(top + "/empty"));
    const auto textFiles = [](const tstring& path) { return quoraxlib::endsWith(path, L".txt"); };

    std::vector<tstring> relative;
    ASSERT_TRUE(quoraxlib::listFilesRecursive(w(top), textFiles, relative, true));
    EXPECT_EQ(std::set<tstring>(relative.begin(), relative.end()),
              (std::set<tstring>{L"a.txt", L"d1/c.txt", L"d1/d2/e.txt", L"d3/g.txt"}));
    // A directory's files come together, before the next sibling's.
    const auto first = std::find(relative.begin(), relative.end(), L"d1/c.txt");
    const auto second = std::find(relative.begin(), relative.end(), L"d1/d2/e.txt");
    EXPECT_EQ(std::abs(first - second), 1);

    std::vector<tstring> full;
    ASSERT_TRUE(quoraxlib::listFilesRecursive(w(top), textFiles, full, false));
    ASSERT_EQ(full.size(), relative.size());
    for (std::size_t i = 0; i < full.size(); ++i)
        EXPECT_EQ(full[i], quoraxlib::joinPath(w(top), relative[i]));

    std::vector<tstring> none;
    EXPECT_FALSE(quoraxlib::listFilesRecursive(w(top + "/missing"), textFiles, none, true));
}

TEST(ShortPath, IsThePathWhenItExists) {
    TempHome home;
    TempHome::writeFile(home.root() + "/f", "");
    EXPECT_EQ(n(quoraxlib::existingPath(w(home.root() + "/f"))), home.root() + "/f");
    EXPECT_EQ(quoraxlib::existingPath(w(home.root() + "/missing")), L"");
}

TEST(RenameAndTimes, MoveFilesAndReadTheirModificationTime) {
    TempHome home;
    TempHome::writeFile(home.root() + "/from", "content");
    TempHome::writeFile(home.root() + "/to", "old");
    std::int64_t time = 0;
    EXPECT_TRUE(quoraxlib::getModificationTime(w(home.root() + "/from"), time));
    EXPECT_GT(time, 0);
    EXPECT_TRUE(quoraxlib::renamePath(w(home.root() + "/from"), w(home.root() + "/to")));
    EXPECT_EQ(TempHome::readFile(home.root() + "/to"), "content");
    EXPECT_FALSE(quoraxlib::getModificationTime(w(home.root() + "/from"), time));
    EXPECT_FALSE(quoraxlib::renamePath(w(home.root() + "/from"), w(home.root() + "/to")));
}

}  // namespace
