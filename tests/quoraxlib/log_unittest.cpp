#include "quoraxlib/log.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "quoraxlib/Thread.h"
#include "quoraxlib/directories.h"
#include "tests/quoraxlib/SmallFileSystem.h"
#include "tests/quoraxlib/TempDir.h"

namespace {

using quoraxlib::LogTime;
using quoraxlib::LogWriter;
using quoraxlib::tstring;
using quoraxlib_test::readFile;
using quoraxlib_test::TempDir;
using quoraxlib_test::writeFile;

const std::regex linePattern(
    R"(\[(\d{2})/(\d{2})/(\d{4}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) ([+-])(\d+)(\d{2}) >([^\]]+)\] (.*)\r\n)");

std::string lineOf(const LogTime& time, const tstring& thread, const tstring& text) {
    std::string line;
    quoraxlib::appendLogLine(line, time, thread, text);
    return line;
}

// The bytes a line of `text` takes for the calling thread, now.
std::size_t lineBytes(const tstring& text) {
    return lineOf(quoraxlib::currentLogTime(), quoraxlib::Thread::currentThreadName(), text).size();
}

// A text whose line is exactly `bytes` long.
tstring textForLine(std::size_t bytes) {
    return tstring(bytes - lineBytes(L""), L'x');
}

TEST(LogLine, Format) {
    LogTime time;
    time.month = 7, time.day = 3, time.year = 2017;
    time.hour = 14, time.minute = 5, time.second = 9, time.millisecond = 42;
    quoraxlib::setZone(time, 300);
    EXPECT_EQ(lineOf(time, L"PavoCore", L"CoreObject, CoreObject::sendMessage (12): Sent \u00e9."),
              "[07/03/2017 14:05:09.042 -500 >PavoCore] CoreObject, CoreObject::sendMessage (12): Sent \xc3\xa9.\r\n");
}

TEST(LogLine, FailedTimeConversion) {
    EXPECT_EQ(lineOf(LogTime(), L"0x1f", L"t"), "[01/00/1900 00:00:00.000  000 >0x1f] t\r\n");
}

struct ZoneCase {
    long minutesWest;
    const char* text;
};

TEST(LogLine, Zones) {
    const ZoneCase cases[] = {
        {-345, "+545"}, {210, "-330"}, {-330, "+530"}, {0, "+000"}, {300, "-500"}, {-60, "+100"}, {-780, "+1300"},
    };
    for (const ZoneCase& c : cases) {
        LogTime time;
        quoraxlib::setZone(time, c.minutesWest);
        const std::string line = lineOf(time, L"t", L"x");
        EXPECT_NE(line.find(std::string(".000 ") + c.text + " >t]"), std::string::npos) << line;
    }
}

TEST(LogLine, CurrentTimeMatchesTheLocalClock) {
    const std::time_t now = std::time(nullptr);
    const LogTime time = quoraxlib::currentLogTime();
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(time.year, static_cast<unsigned>(local.tm_year + 1900));
    EXPECT_EQ(time.month, static_cast<unsigned>(local.tm_mon + 1));
    EXPECT_LT(time.millisecond, 1000u);
    EXPECT_TRUE(time.zoneSign == '+' || time.zoneSign == '-');
}

struct NameCase {
    std::string_view pretty;
    std::string_view name;
};

TEST(LogSite, FunctionNameOf) {
    const NameCase cases[] = {
        {"bool CoreObject::sendMessage(const tstring&, int)", "CoreObject::sendMessage"},
        {"quoraxlib::Thread_win32::Thread_win32(const tstring&, std::size_t)", "quoraxlib::Thread_win32::Thread_win32"},
        {"static void* quoraxlib::Thread_win32::threadStart(void*)", "quoraxlib::Thread_win32::threadStart"},
        {"virtual quoraxlib::Thread_win32::~Thread_win32()", "quoraxlib::Thread_win32::~Thread_win32"},
        {"std::vector<std::basic_string<wchar_t> > a::b(int) const", "a::b"},
        {"a::f(int)::<lambda()>", "a::f"},
        {"void n::A::f(T) [with T = int]", "n::A::f"},
        {"void n::C<T>::g() [with T = int]", "n::C<T>::g"},
        {"void Foo::operator()(int)", "Foo::operator()"},
        {"bool Foo::operator<(const Foo&) const", "Foo::operator<"},
        {"int cooperator(int)", "cooperator"},
        {"void {anonymous}::helper()", "{anonymous}::helper"},
        {"int main()", "main"},
        {"bool core::CoreObject::sendMessage(int)", "CoreObject::sendMessage"},
        {"void shell::{anonymous}::ProgramSteps::run()", "{anonymous}::ProgramSteps::run"},
        {"browser::PavoCefHandler::f()::<lambda()>", "PavoCefHandler::f"},
        {"void corex::A::f()", "corex::A::f"},
        {"void n::core::f()", "n::core::f"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(quoraxlib::functionNameOf(c.pretty), c.name) << c.pretty;
}

// Renamed namespaces keep the names their log lines were written with.
TEST(LogSite, ShownNamespace) {
    struct Case {
        std::string_view pretty, shown, function;
    };
    const Case cases[] = {
        {"void desktop::setCredentials(const tstring&, const tstring&)", "win::", "setCredentials"},
        {"bool core::CoreObject::sendMessage(int)", "", "CoreObject::sendMessage"},
        {"void quoraxlib::AppStartLogging(LogKind)", "", "quoraxlib::AppStartLogging"},
        {"void desktopx::f()", "", "desktopx::f"},
    };
    for (const Case& c : cases) {
        const quoraxlib::LogSite site = quoraxlib::logSiteOf("unit", c.pretty, 7);
        EXPECT_EQ(site.shownNamespace, c.shown) << c.pretty;
        EXPECT_EQ(site.function, c.function) << c.pretty;
    }
}

TEST(LogSite, SourceUnitOf) {
    static_assert(quoraxlib::sourceUnitOf("/work/main/core/CoreObject.cpp") == "CoreObject");
    EXPECT_EQ(quoraxlib::sourceUnitOf("installcore.cpp"), "installcore");
    EXPECT_EQ(quoraxlib::sourceUnitOf("C:\\src\\Pavo\\appfuncs.cpp"), "appfuncs");
    EXPECT_EQ(quoraxlib::sourceUnitOf("dir.d/noext"), "noext");
}

TEST(LogSite, ProductPartIsCut) {
    EXPECT_EQ(quoraxlib::logSourceName("C:\\build\\Pavo\\src\\Thread_win32"), L"src\\Thread_win32");
    EXPECT_EQ(quoraxlib::logSourceName("a\\Pavo\\b\\Pavo\\c"), L"b\\Pavo\\c");
    EXPECT_EQ(quoraxlib::logSourceName("src\\Thread_win32"), L"src\\Thread_win32");
    EXPECT_EQ(quoraxlib::logSourceName("CoreObject"), L"CoreObject");
}

class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("test.log");
        writer.setPath(quoraxlib::toWide(path, true));
        writer.setMaxSize(2097152);
        writer.setKeepCount(5);
    }

    std::string numbered(int n) const { return path + "." + std::to_string(n); }

    TempDir dir;
    std::string path;
    LogWriter writer;
};

TEST_F(LogWriterTest, ClosedWriterWritesNothing) {
    EXPECT_FALSE(writer.isOpen());
    EXPECT_FALSE(writer.writeLine(L"dropped"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LogWriterTest, OpenFailsInAMissingDirectory) {
    writer.setPath(quoraxlib::toWide(dir.file("missing/test.log"), true));
    EXPECT_FALSE(writer.open());
    EXPECT_FALSE(writer.writeLine(L"dropped"));
}

TEST_F(LogWriterTest, AppendsLinesThatParse) {
    writeFile(path, "earlier\r\n");
    ASSERT_TRUE(writer.open());
    EXPECT_TRUE(writer.writeLine(L"first"));
    EXPECT_TRUE(writer.writeLine(L"second \u20ac"));
    writer.close();
    EXPECT_FALSE(writer.writeLine(L"dropped"));

    const std::string content = readFile(path);
    ASSERT_EQ(content.rfind("earlier\r\n", 0), 0u);
    std::smatch match;
    const std::string rest = content.substr(9);
    ASSERT_TRUE(std::regex_search(rest, match, linePattern));
    EXPECT_EQ(match.position(0), 0);
    EXPECT_EQ(match[11], quoraxlib::toNarrow(quoraxlib::Thread::currentThreadName(), true));
    EXPECT_EQ(match[12], "first");
    const std::string second = match.suffix();
    ASSERT_TRUE(std::regex_match(second, match, linePattern));
    EXPECT_EQ(match[12], "second \xe2\x82\xac");
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 3);
}

TEST_F(LogWriterTest, OpenEmptiesTheFileOnlyBelowZeroKeepCount) {
    writeFile(path, "kept\r\n");
    ASSERT_TRUE(writer.open());
    EXPECT_EQ(readFile(path), "kept\r\n");
    writer.setKeepCount(-1);
    ASSERT_TRUE(writer.open());
    EXPECT_EQ(readFile(path), "");
}

struct RolloverCase {
    std::size_t existing;
    std::size_t line;
    bool rolls;
};

TEST_F(LogWriterTest, RolloverArithmetic) {
    const RolloverCase cases[] = {
        {2000000, 97153, true}, {2000000, 97152, false},
        {0, 3000000, false},  // a line alone above the limit goes into an empty file
        {1, 2097151, false},    {1, 2097152, true},
    };
    for (const RolloverCase& c : cases) {
        std::filesystem::remove(numbered(1));
        // Earlier content ends with its line break, so the line goes in as it is.
        writeFile(path, c.existing == 0 ? std::string() : std::string(c.existing - 1, 'o') + "\n");
        ASSERT_TRUE(writer.open());
        const tstring text = textForLine(c.line);
        EXPECT_TRUE(writer.writeLine(text));
        writer.close();
        const std::size_t expectedSize = c.rolls ? c.line : c.existing + c.line;
        EXPECT_EQ(std::filesystem::file_size(path), expectedSize) << c.existing << " + " << c.line;
        EXPECT_EQ(std::filesystem::exists(numbered(1)), c.rolls) << c.existing << " + " << c.line;
        if (c.rolls) {
            EXPECT_EQ(std::filesystem::file_size(numbered(1)), c.existing);
        }
    }
}

TEST_F(LogWriterTest, HugeLineRollsOverWithTheNextLine) {
    ASSERT_TRUE(writer.open());
    EXPECT_TRUE(writer.writeLine(textForLine(3000000)));
    EXPECT_FALSE(std::filesystem::exists(numbered(1)));
    EXPECT_TRUE(writer.writeLine(L"next"));
    EXPECT_EQ(std::filesystem::file_size(numbered(1)), 3000000u);
    EXPECT_EQ(std::filesystem::file_size(path), lineBytes(L"next"));
}

TEST_F(LogWriterTest, SixRolloversKeepFiveFiles) {
    writer.setMaxSize(1);
    ASSERT_TRUE(writer.open());
    for (int n = 1; n <= 7; ++n)
        ASSERT_TRUE(writer.writeLine(L"line " + std::to_wstring(n)));
    writer.close();
    EXPECT_NE(readFile(path).find("] line 7\r\n"), std::string::npos);
    for (int n = 1; n <= 5; ++n) {
        const std::string content = readFile(numbered(n));
        EXPECT_NE(content.find("] line " + std::to_string(7 - n) + "\r\n"), std::string::npos) << n;
    }
    EXPECT_FALSE(std::filesystem::exists(numbered(6)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 6);
}

TEST_F(LogWriterTest, NoKeptFilesDeletesAtRollover) {
    for (int keep : {0, -1}) {
        writer.setKeepCount(keep);
        writer.setMaxSize(1);
        writeFile(path, "old\r\n");
        ASSERT_TRUE(writer.open());
        EXPECT_TRUE(writer.writeLine(L"a"));
        EXPECT_TRUE(writer.writeLine(L"b"));
        writer.close();
        const std::string content = readFile(path);
        EXPECT_EQ(content.find("] a\r\n"), std::string::npos) << keep;
        EXPECT_NE(content.find("] b\r\n"), std::string::npos) << keep;
        EXPECT_FALSE(std::filesystem::exists(numbered(1))) << keep;
    }
}

TEST_F(LogWriterTest, NoLimitNeverRollsOver) {
    writer.setMaxSize(0);
    writeFile(path, std::string(3000000, 'o'));
    ASSERT_TRUE(writer.open());
    EXPECT_TRUE(writer.writeLine(L"more"));
    EXPECT_FALSE(std::filesystem::exists(numbered(1)));
}

TEST_F(LogWriterTest, LineAfterACutLineStartsOnItsOwn) {
    const struct {
        const char* earlier;
        const char* between;
    } cases[] = {{"", ""}, {"whole\r\n", ""}, {"unix\n", ""}, {"cut mid-li", "\r\n"}, {"cut at the end\r", "\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.earlier);
        writeFile(path, c.earlier);
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.writeLine(L"first"));
        ASSERT_TRUE(writer.writeLine(L"second"));
        writer.close();
        const std::string content = readFile(path);
        const std::string expected = std::string(c.earlier) + c.between;
        ASSERT_EQ(content.substr(0, expected.size()), expected);
        std::smatch match;
        const std::string rest = content.substr(expected.size());
        ASSERT_TRUE(std::regex_search(rest, match, linePattern));
        EXPECT_EQ(match.position(0), 0);
        EXPECT_EQ(match[12], "first");
        const std::string second = match.suffix();
        ASSERT_TRUE(std::regex_match(second, match, linePattern)) << "nothing between whole lines";
        EXPECT_EQ(match[12], "second");
    }
}

// A full disk cuts a line where its last block ends; once there is space again the next line,
// from this writer or from another process's, starts on a line of its own.
TEST(LogWriterFullDisk, LineCutByAFullDiskIsNotGluedOnto) {
    const quoraxlib_test::SmallFileSystem disk;
    if (!disk.skipReason().empty())
        GTEST_SKIP() << disk.skipReason();
    const tstring path = quoraxlib::toWide(disk.file("full.log"), true);
    LogWriter cutting, other;
    for (LogWriter* writer : {&cutting, &other}) {
        writer->setPath(path);
        writer->setMaxSize(2097152);
        writer->setKeepCount(5);
        ASSERT_TRUE(writer->open());
    }
    for (LogWriter* writer : {&cutting, &other}) {
        SCOPED_TRACE(writer == &cutting ? "same writer" : "another writer");
        ASSERT_TRUE(cutting.writeLine(L"before"));
        ASSERT_TRUE(disk.fill());
        EXPECT_FALSE(cutting.writeLine(tstring(10000, L'c'))) << "the disk is full";
        disk.freeSpace();
        ASSERT_TRUE(writer->writeLine(L"after"));

        std::string content = readFile(disk.file("full.log"));
        const std::size_t cut = content.find("ccc");
        ASSERT_NE(cut, std::string::npos) << "the line was cut, not refused whole";
        content = content.substr(content.rfind("\r\n", cut) + 2);
        std::smatch match;
        const std::string tail = content.substr(content.find("\r\n") + 2);
        EXPECT_TRUE(std::regex_match(tail, match, linePattern)) << tail;
        EXPECT_EQ(match[12], "after");
        quoraxlib_test::writeFile(disk.file("full.log"), "");
    }
}

TEST_F(LogWriterTest, FailedReopenLosesTheLineAndCloses) {
    const std::string sub = dir.file("sub");
    std::filesystem::create_directory(sub);
    writer.setPath(quoraxlib::toWide(sub + "/test.log", true));
    writer.setMaxSize(1);
    ASSERT_TRUE(writer.open());
    ASSERT_TRUE(writer.writeLine(L"a"));
    // The open file moves with its folder; the path cannot be created again.
    std::filesystem::rename(sub, dir.file("moved"));
    EXPECT_FALSE(writer.writeLine(L"b"));
    EXPECT_FALSE(writer.isOpen());
    EXPECT_FALSE(writer.writeLine(L"c"));
    const std::string content = readFile(dir.file("moved/test.log"));
    EXPECT_NE(content.find("] a\r\n"), std::string::npos);
    EXPECT_EQ(content.find("] b\r\n"), std::string::npos);
}

// Statements go to the process's writer; these tests point it at a file of their own.
class LogStatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("statements.log");
        quoraxlib::logWriter().setPath(quoraxlib::toWide(path, true));
    }
    void TearDown() override { quoraxlib::logWriter().close(); }

    std::string openAndRun(void (*statements)()) {
        EXPECT_TRUE(quoraxlib::logWriter().open());
        statements();
        quoraxlib::logWriter().close();
        return readFile(path);
    }

    TempDir dir;
    std::string path;
};

struct Sample {
    static int line;
    static void method(const wchar_t* what, int n) {
        line = __LINE__ + 1;
        QLOG(L"Sample %s %d.", what, n);
    }
};
int Sample::line = 0;

TEST_F(LogStatementTest, StatementText) {
    const std::string content = openAndRun([] { Sample::method(L"text", 3); });
    std::smatch match;
    ASSERT_TRUE(std::regex_match(content, match, linePattern)) << content;
    EXPECT_EQ(match[12],
              "log_unittest, {anonymous}::Sample::method (" + std::to_string(Sample::line) + "): Sample text 3.");
}

TEST_F(LogStatementTest, ExplicitUnit) {
    const std::string content = openAndRun([] { QLOG_UNIT("C:\\x\\Pavo\\src\\Thread_win32", L"Named."); });
    EXPECT_NE(content.find("] src\\Thread_win32, "), std::string::npos) << content;
}

TEST_F(LogStatementTest, NothingBeforeOpenAndAfterClose) {
    QLOG(L"Before %s.", L"start");
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string content = openAndRun([] { QLOG(L"During."); });
    QLOG(L"After.");
    EXPECT_EQ(readFile(path), content);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
}

TEST_F(LogStatementTest, BadFormatIsDroppedSilently) {
    const std::string content = openAndRun([] {
        QLOG(L"Bad %hs.", "\xff");
        QLOG(L"Good.");
    });
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
    EXPECT_NE(content.find("Good."), std::string::npos);
}

// Standard output and error are the test runner's: each test puts them back.
class RedirectTest : public LogStatementTest {
protected:
    void SetUp() override {
        LogStatementTest::SetUp();
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut = dup(STDOUT_FILENO);
        savedErr = dup(STDERR_FILENO);
    }
    void TearDown() override {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut, STDOUT_FILENO);
        dup2(savedErr, STDERR_FILENO);
        close(savedOut);
        close(savedErr);
        LogStatementTest::TearDown();
    }
    int savedOut = -1;
    int savedErr = -1;
};

TEST_F(RedirectTest, TwiceEmptiesTheFile) {
    const std::string out = dir.file("out.log");
    quoraxlib::redirectOutput(quoraxlib::toWide(out, true));
    std::printf("first\n");
    std::fflush(stdout);
    EXPECT_EQ(readFile(out), "first\n");
    quoraxlib::redirectOutput(quoraxlib::toWide(out, true));
    EXPECT_EQ(readFile(out), "");
    std::printf("out\n");
    std::fflush(stdout);
    std::fprintf(stderr, "err\n");
    EXPECT_EQ(readFile(out), "out\nerr\n");
}

TEST_F(RedirectTest, CreateFailureIsLogged) {
    ASSERT_TRUE(quoraxlib::logWriter().open());
    const std::string out = dir.file("missing/out.log");
    quoraxlib::redirectOutput(quoraxlib::toWide(out, true));
    quoraxlib::logWriter().close();
    const std::string content = readFile(path);
    EXPECT_NE(content.find("Unable to create log file: " + out + ", error 0x2\r\n"), std::string::npos) << content;
}

// AppStartLogging finds the data directory below XDG_DATA_HOME.
class AppLoggingTest : public RedirectTest {
protected:
    void SetUp() override {
        RedirectTest::SetUp();
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        quoraxlib::resetWritableDirectory();
        dataDir = quoraxlib::toNarrow(quoraxlib::getDataDirectory(), true);
        ASSERT_FALSE(dataDir.empty());
    }
    void TearDown() override {
        RedirectTest::TearDown();
        unsetenv("XDG_DATA_HOME");
        quoraxlib::resetWritableDirectory();
    }
    std::string dataDir;
};

TEST_F(AppLoggingTest, FrameLogNestsAndStops) {
    quoraxlib::AppStartLogging(quoraxlib::LogKind::Program);
    quoraxlib::AppStartLogging(quoraxlib::LogKind::Program);
    LogWriter& writer = quoraxlib::logWriter();
    EXPECT_EQ(writer.maxSize(), 2097152);
    EXPECT_EQ(writer.keepCount(), 5);
    EXPECT_EQ(quoraxlib::toNarrow(writer.path(), true), dataDir + "/pavo-frame.log");
    quoraxlib::AppStopLogging();
    EXPECT_TRUE(writer.isOpen());
    quoraxlib::AppStopLogging();
    EXPECT_FALSE(writer.isOpen());
    quoraxlib::AppStopLogging();

    const std::string content = readFile(dataDir + "/pavo-frame.log");
    std::vector<std::string> texts;
    for (std::sregex_iterator it(content.begin(), content.end(), linePattern), end; it != end; ++it)
        texts.push_back((*it)[12]);
    ASSERT_EQ(texts.size(), 3u) << content;
    EXPECT_EQ(texts[0], std::string(80, '-'));
    EXPECT_TRUE(
        std::regex_match(texts[1], std::regex(R"(log_app, quoraxlib::AppStartLogging \(\d+\): Start logging\.)")))
        << texts[1];
    EXPECT_TRUE(std::regex_match(texts[2], std::regex(R"(log_app, quoraxlib::AppStopLogging \(\d+\): Stop logging\.)")))
        << texts[2];
    EXPECT_FALSE(std::filesystem::exists(dataDir + "/pavo-render-out.log"));
}

bool sameFile(int a, int b) {
    struct stat first, second;
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

TEST_F(AppLoggingTest, NoDataDirectoryOpensNothing) {
    // A writable directory below a file: neither it nor the data directory can be made.
    std::ofstream(dir.file("a-file")) << "x";
    const std::string missing = dir.file("a-file") + "/share";
    setenv("XDG_DATA_HOME", missing.c_str(), 1);
    quoraxlib::resetWritableDirectory();
    LogWriter& writer = quoraxlib::logWriter();
    for (const auto kind : {quoraxlib::LogKind::Program, quoraxlib::LogKind::WebProcess}) {
        quoraxlib::AppStartLogging(kind);
        EXPECT_FALSE(writer.isOpen());
        EXPECT_TRUE(sameFile(STDOUT_FILENO, savedOut));
        EXPECT_TRUE(sameFile(STDERR_FILENO, savedErr));
        quoraxlib::AppStartLogging(kind);
        quoraxlib::AppStopLogging();
        quoraxlib::AppStopLogging();
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Counting went on: a start with a data directory opens the file again.
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    quoraxlib::resetWritableDirectory();
    quoraxlib::AppStartLogging(quoraxlib::LogKind::Program);
    EXPECT_TRUE(writer.isOpen());
    quoraxlib::AppStopLogging();
}

TEST_F(AppLoggingTest, BrowserLogRedirectsOutput) {
    quoraxlib::AppStartLogging(quoraxlib::LogKind::WebProcess);
    std::printf("to the file\n");
    std::fflush(stdout);
    quoraxlib::AppStopLogging();
    EXPECT_NE(readFile(dataDir + "/pavo-browser.log").find("Start logging."), std::string::npos);
    EXPECT_EQ(readFile(dataDir + "/pavo-render-out.log"), "to the file\n");
}

}  // namespace
