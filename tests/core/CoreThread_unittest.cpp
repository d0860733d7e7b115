#include "core/CoreThread.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "app/appfuncs.h"
#include "core/mmsg.h"
#include "core/sockutil.h"
#include "quoraxlib/directories.h"
#include "tests/core/LogCapture.h"
#include "tests/quoraxlib/SmallFileSystem.h"
#include "tests/quoraxlib/TempHome.h"

using namespace core;

// The interpreter keeps some memory for the life of the process by design.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpython3\n";
}

namespace {

using quoraxlib::joinPath;
using quoraxlib::toNarrow;
using quoraxlib::toWide;
using quoraxlib::tstring;

// One temporary home for the whole program: the interpreter's home is chosen once per
// process, so every Core directory lives until the end. The data directory's name is not
// ASCII, and core.ini in it names the Core directory of the test that runs.
class CoreEnvironment : public ::testing::Environment {
public:
    static inline tstring root;

    void SetUp() override {
        char pattern[] = "/tmp/pavo-corethread-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = toWide(pattern, true);
        setenv("HOME", toNarrow(joinPath(root, L"home"), true).c_str(), 1);
        setenv("XDG_DATA_HOME", toNarrow(joinPath(root, L"d\u00e4t\u00e4 \u00fc"), true).c_str(), 1);
        setenv("XDG_CONFIG_HOME", toNarrow(joinPath(root, L"config"), true).c_str(), 1);
        quoraxlib::createDirectoryTree(joinPath(root, L"home"));
        quoraxlib::createDirectoryTree(joinPath(root, L"d\u00e4t\u00e4 \u00fc"));
        quoraxlib::resetWritableDirectory();
        resetConfig();
        // The program's module directory as a build tree has it.
        quoraxlib::createDirectoryTree(
            joinPath(quoraxlib::splitPath(quoraxlib::getModuleDirectory()).first, L"python"));
    }
    void TearDown() override { quoraxlib::removePath(root); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

// Makes directory the Core that getCoreDirectory finds.
void useCore(const tstring& directory) {
    TempHome::writeFile(joinPath(quoraxlib::getDataDirectory(), L"core.ini"),
                        "[install]\nlocation=" + toNarrow(directory, true) + "\n");
}

tstring makeCore(const tstring& name, const std::string& startup) {
    const tstring directory = joinPath(CoreEnvironment::root, name);
    TempHome::writeFile(joinPath(directory, L"Code", L"quorax", L"startup.py"), startup);
    useCore(directory);
    return directory;
}

int runCoreThread(std::unique_ptr<CoreLaunchParams> params = std::make_unique<CoreLaunchParams>()) {
    CoreThread thread(std::move(params));
    EXPECT_EQ(thread.name(), L"PavoCore");
    EXPECT_TRUE(thread.resume());
    EXPECT_TRUE(thread.join());
    return thread.exitCode();
}

// The texts of the Core thread's own lines.
std::vector<std::string> coreLines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& entry : log.entries())
        if (entry.rfind("CoreObject, CoreThread::run", 0) == 0)
            lines.push_back(entry.substr(entry.find("): ") + 3));
    return lines;
}

tstring debugLog() {
    return joinPath(quoraxlib::getDataDirectory(), L"python-debug.log");
}

struct OutcomeCase {
    const char* name;
    const char* startup;
    int exitCode;
    const char* lastLine;   // how the last line of the Core thread begins
    const char* debugText;  // expected in python-debug.log, or ""
};

class CoreOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CoreOutcome, EndsWithItsLogLineAndExitCode) {
    const OutcomeCase& c = GetParam();
    const tstring core = makeCore(toWide(c.name, true), c.startup);
    LogCapture log;
    EXPECT_EQ(runCoreThread(), c.exitCode);
    const std::string script = toNarrow(joinPath(core, L"Code", L"quorax", L"startup.py"), true);
    std::string expected = c.lastLine;
    if (expected == "Unable to import startup script: %s")
        expected = "Unable to import startup script: " + script;
    const auto lines = coreLines(log);
    const std::string last = lines.empty() ? "" : lines.back();
    const bool matches = last.rfind(expected, 0) == 0;
    EXPECT_TRUE(matches) << last;
    if (!matches)
        for (const auto& entry : log.entries())
            std::cerr << entry << "\n";
    EXPECT_NE(TempHome::readFile(debugLog()).find(c.debugText), std::string::npos) << TempHome::readFile(debugLog());
}

INSTANTIATE_TEST_SUITE_P(
    Cores, CoreOutcome,
    ::testing::Values(OutcomeCase{"returnsNone", "def launch_main(*args):\n    return None\n", 0,
                                  "Running command: <import sys; sys.path.insert(0, r'", ""},
                      OutcomeCase{"noLaunchMain", "x = 1\n", -1, "Unable to find launch_main function.", ""},
                      OutcomeCase{"notCallable", "launch_main = 5\n", -1, "launch_main is not callable.", ""},
                      OutcomeCase{"raises", "def launch_main(*args):\n    raise RuntimeError('boom')\n", -1,
                                  "launch_main returned NULL.", "RuntimeError: boom"},
                      OutcomeCase{"exitsInLaunchMain", "import sys\ndef launch_main(*args):\n    sys.exit(3)\n", -1,
                                  "launch_main returned NULL.", ""},
                      OutcomeCase{"importFails", "import no_such_module_here\n", -1,
                                  "Unable to import startup script: %s", "ModuleNotFoundError"},
                      OutcomeCase{"exitsOnImport", "import sys\nsys.exit(0)\n", -1,
                                  "Unable to import startup script: %s", ""},
                      OutcomeCase{"wrongArgumentCount", "def launch_main(a):\n    pass\n", -1,
                                  "launch_main returned NULL.", "TypeError"}),
    [](const auto& info) { return std::string(info.param.name); });

// The "Running command" line of a run that returned None is the last before the call.
TEST(CoreOutcomeLines, MainPathLogsEveryStepInOrder) {
    const tstring core = makeCore(L"it's a Core", "def launch_main(*args):\n    return 1\n");
    LogCapture log;
    EXPECT_EQ(runCoreThread(), 0) << "a quote in the Core's path must not break the import";
    const std::string folder = toNarrow(joinPath(core, L"Code", L"quorax"), true);
    std::vector<std::string> lines;
    for (const auto& entry : log.entries())
        if (entry.rfind("CoreObject, CoreThread::run", 0) == 0 ||
            entry.rfind("pavocore, findStartupScript (#): Found startup script", 0) == 0)
            lines.push_back(entry.substr(entry.find("): ") + 3));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Core thread starting up.");
    EXPECT_EQ(lines[1].rfind("Set PYTHONHOME: ", 0), 0u);
    EXPECT_EQ(lines[2], "Found startup script: " + folder + "/startup.py");
    EXPECT_EQ(lines[3], "Running command: <import sys; sys.path.insert(0, '" + folder.substr(0, folder.find('\'')) +
                            "\\'" + folder.substr(folder.find('\'') + 1) + "'); import startup");
}

TEST(CoreOutcomeLines, NoStartupScriptEndsBeforeTheInterpreter) {
    const tstring directory = joinPath(CoreEnvironment::root, L"empty");
    quoraxlib::createDirectoryTree(directory);
    useCore(directory);
    LogCapture log;
    EXPECT_EQ(runCoreThread(), -1);
    EXPECT_EQ(coreLines(log).back(), "Unable to find startup script, exiting core thread.");
}

TEST(CoreOutcomeLines, NoCoreDirectoryEndsAtOnce) {
    std::remove(toNarrow(joinPath(quoraxlib::getDataDirectory(), L"core.ini"), true).c_str());
    LogCapture log;
    EXPECT_EQ(runCoreThread(), -1);
    EXPECT_EQ(coreLines(log), (std::vector<std::string>{"Core thread starting up.",
                                                        "Tried to start Core thread, but there's no Core directory!"}));
}

// Each argument as "type:value", one a line.
constexpr char kArgumentCore[] = R"(import sys
def launch_main(*args):
    with open(args[1] + '/arguments.txt', 'w', encoding='utf-8') as out:
        for a in args:
            out.write('%s:%s\n' % (type(a).__name__, a))
        out.write('path:%s\n' % sys.path[1])
        out.write('flags:%d %d %d %d\n' % (sys.flags.optimize, sys.flags.no_site,
                                           sys.flags.ignore_environment, sys.dont_write_bytecode))
    print('written to the debug log')
)";

struct FlagCase {
    bool debug, console;
    const char *sixth, *seventh;
};

TEST(CoreArguments, TwelveArgumentsReachLaunchMain) {
    const tstring core = makeCore(L"arguments", kArgumentCore);
    const FlagCase cases[] = {{true, false, "d", "n"}, {false, true, "p", "c"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sixth);
        mmsg_queue_t* in = mmsg_queue_create();
        mmsg_queue_t* out = mmsg_queue_create();
        auto params = std::make_unique<CoreLaunchParams>();
        *params = {L"Gr\u00fc\u00dfe", L"two", L"pavo://resources", c.debug, c.console, in, out, 4242};
        EXPECT_EQ(runCoreThread(std::move(params)), 0);

        const tstring data = quoraxlib::getDataDirectory();
        const std::string dataText = toNarrow(data, true);
        std::vector<std::string> expected = {
            "str:" + toNarrow(joinPath(core, L"Code", L"quorax", L"startup.py"), true),
            "str:" + dataText,
            "str:Gr\u00fc\u00dfe",
            "str:two",
            "str:pavo://resources",
            std::string("str:") + c.sixth,
            std::string("str:") + c.seventh,
            "str:" + toNarrow(quoraxlib::getModuleDirectory(), true),
            "int:" + std::to_string(reinterpret_cast<intptr_t>(mmsg_get_allocator())),
            "int:" + std::to_string(reinterpret_cast<intptr_t>(in)),
            "int:" + std::to_string(reinterpret_cast<intptr_t>(out)),
            "int:4242",
            "path:" + toNarrow(getProgramPythonDirectory(), true),
            "flags:2 1 1 1",
        };
        std::vector<std::string> lines;
        std::istringstream text(TempHome::readFile(joinPath(data, L"arguments.txt")));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        EXPECT_EQ(lines, expected);
        EXPECT_NE(TempHome::readFile(debugLog()).find("written to the debug log"), std::string::npos)
            << "output goes to python-debug.log in a data directory that is not ASCII";
        mmsg_queue_destroy(in);
        mmsg_queue_destroy(out);
    }
}

TEST(CoreArguments, SecondRunKeepsTheFirstPythonHome) {
    // Both Cores bring a "Python" folder that is a working home; had the second run chosen
    // its own, its log line would name it.
    std::vector<std::string> homes;
    for (const wchar_t* name : {L"homeA", L"homeB"}) {
        const tstring core = makeCore(name, "def launch_main(*args):\n    pass\n");
        ASSERT_EQ(symlink(PAVO_TEST_PYTHON_HOME, toNarrow(joinPath(core, L"Python"), true).c_str()), 0);
        LogCapture log;
        EXPECT_EQ(runCoreThread(), 0);
        for (const auto& text : log.texts())
            if (text.rfind("Set PYTHONHOME: ", 0) == 0)
                homes.push_back(text);
    }
    ASSERT_EQ(homes.size(), 2u);
    EXPECT_EQ(homes[0], homes[1]);
    EXPECT_NE(homes[1], "Set PYTHONHOME: " + toNarrow(joinPath(CoreEnvironment::root, L"homeB", L"Python"), true));
}

// The host's half of a connection to the demo Core, as core.startup and core.sendMessage do it.
class DemoCoreConnection {
public:
    // chooseCore: write core.ini naming the demo Core (a test on a full disk writes it first).
    explicit DemoCoreConnection(const tstring& mode = L"", bool chooseCore = true) {
        if (chooseCore)
            useCore(toWide(PAVO_DEMO_CORE_DIR, true));
        uiToCore_ = mmsg_queue_create();
        coreToUi_ = mmsg_queue_create();
        std::uint16_t port = 0;
        EXPECT_TRUE(w32_create_local_socket(listener_, port));
        auto params = std::make_unique<CoreLaunchParams>();
        *params = {L"", mode, L"pavo://resources", false, false, uiToCore_, coreToUi_, port};
        thread_ = std::make_unique<CoreThread>(std::move(params));
        EXPECT_TRUE(thread_->resume());
    }
    ~DemoCoreConnection() {
        // A test that stopped half-way leaves the Core running: it is ended first, and if it
        // does not end, its queues are left to it rather than freed under it.
        if (!thread_->hasEnded()) {
            mmsg_queue_close(uiToCore_);
            mmsg_queue_close(coreToUi_);
            if (signal_ == invalidSocket)
                w32_close_socket(listener_);
            else
                w32_send_signal(signal_);
            if (!thread_->join(30000))
                return;
        }
        mmsg_queue_destroy(uiToCore_);
        mmsg_queue_destroy(coreToUi_);
        w32_close_socket(signal_);
    }

    bool send(const std::string& a, const std::string& b, std::uint32_t n) {
        mmsg_queue_put_message(uiToCore_, n, b.c_str(), a.c_str());
        if (signal_ == invalidSocket) {
            signal_ = w32_waitconnect_local_socket(listener_);
            listener_ = invalidSocket;  // the wait closes it
        }
        return w32_send_signal(signal_);
    }

    // (A, B, N) of the next message from the Core; empty A and N = -1 once its queue is closed.
    std::tuple<std::string, std::string, std::int64_t> receive() {
        mmsg_queue_elem_t* element = mmsg_queue_get(coreToUi_);
        if (!element)
            return {"", "", -1};
        mmsg_part_t parts[3];
        const int maxParts = 3;
        EXPECT_EQ(mmsg_message_parse(element, parts, &maxParts), 3);
        std::uint32_t n = 0;
        std::memcpy(&n, parts[0].data, 4);
        std::tuple<std::string, std::string, std::int64_t> message{static_cast<const char*>(parts[2].data),
                                                                   static_cast<const char*>(parts[1].data), n};
        mmsg_elem_free(element);
        return message;
    }

    int shutdown() {
        mmsg_queue_close(uiToCore_);
        mmsg_queue_close(coreToUi_);
        w32_send_signal(signal_);
        thread_->join();
        return thread_->exitCode();
    }

    // Ends the signal connection without closing the queues: the Core must notice and stop.
    int hangUp() {
        w32_close_socket(signal_);
        signal_ = invalidSocket;
        thread_->join();
        return thread_->exitCode();
    }

    socket_t signal() const { return signal_; }

private:
    mmsg_queue_t* uiToCore_ = nullptr;
    mmsg_queue_t* coreToUi_ = nullptr;
    socket_t listener_ = invalidSocket;
    socket_t signal_ = invalidSocket;
    std::unique_ptr<CoreThread> thread_;
};

using Triple = std::tuple<std::string, std::string, std::int64_t>;

TEST(DemoCore, EchoesAndAnswersPingThroughTheRealQueuesTwiceInOneProcess) {
    struct Exchange {
        Triple sent, expected;
    };
    const Exchange exchanges[] = {
        {{"x", "y", 5}, {"x", "y", 5}},
        {{"ping", "b", 41}, {"pong", "b", 42}},
        {{"ping", "", 4294967295}, {"pong", "", 0}},
        {{"", "", 0}, {"", "", 0}},
        {{"{\"k\": \"Gr\u00fc\u00dfe \u2713\"}", "\u00e9", 7}, {"{\"k\": \"Gr\u00fc\u00dfe \u2713\"}", "\u00e9", 7}},
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        DemoCoreConnection core;
        for (const auto& e : exchanges) {
            ASSERT_TRUE(core.send(std::get<0>(e.sent), std::get<1>(e.sent), std::get<2>(e.sent)));
            EXPECT_EQ(core.receive(), e.expected);
        }
        EXPECT_EQ(core.shutdown(), 0);
        EXPECT_EQ(core.receive(), (Triple{"", "", -1}));
        // The Core may close its queue a moment before its socket end; the socket is non-blocking.
        // A close with our last signal byte still unread reaches us as a reset instead of an end.
        pollfd closed{core.signal(), POLLIN, 0};
        ASSERT_EQ(poll(&closed, 1, 10000), 1);
        char byte;
        const ssize_t got = recv(core.signal(), &byte, 1, 0);
        EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "the Core closed its end";
    }
}

TEST(DemoCore, PipelinedMessagesComeBackInOrder) {
    DemoCoreConnection core;
    for (std::uint32_t i = 0; i < 500; ++i)
        ASSERT_TRUE(core.send("m", std::to_string(i), i));
    for (std::uint32_t i = 0; i < 500; ++i)
        ASSERT_EQ(core.receive(), (Triple{"m", std::to_string(i), i}));
    EXPECT_EQ(core.shutdown(), 0);
}

TEST(DemoCore, StopsAndClosesItsQueueWhenTheSignalConnectionEnds) {
    DemoCoreConnection core;
    ASSERT_TRUE(core.send("a", "b", 1));
    EXPECT_EQ(core.receive(), (Triple{"a", "b", 1}));
    EXPECT_EQ(core.hangUp(), 0);
    EXPECT_EQ(core.receive(), (Triple{"", "", -1}));
}

TEST(DemoCore, BenchModeSendsBursts) {
    DemoCoreConnection core(L"bench");
    ASSERT_TRUE(core.send("burst", "b", 3));
    for (std::int64_t i = 0; i < 3; ++i)
        EXPECT_EQ(core.receive(), (Triple{"burst", "b", i}));
    EXPECT_EQ(core.receive(), (Triple{"burst-done", "b", 3}));
    EXPECT_EQ(core.shutdown(), 0);
}

// Points the writable directory somewhere else for one test, and back afterwards.
class DataHomeAt {
public:
    explicit DataHomeAt(const std::string& path) : saved_(std::getenv("XDG_DATA_HOME")) {
        setenv("XDG_DATA_HOME", path.c_str(), 1);
        quoraxlib::resetWritableDirectory();
    }
    ~DataHomeAt() {
        setenv("XDG_DATA_HOME", saved_.c_str(), 1);
        quoraxlib::resetWritableDirectory();
    }

private:
    std::string saved_;
};

// However the Core thread ends, the page hears of it: the Core-to-UI queue is closed after
// what the Core queued, also when the Core never closed it.
TEST(CoreEnd, TheIncomingQueueIsClosedHoweverTheCoreEnds) {
    const struct {
        const char* name;
        const char* startup;  // nullptr: no Core directory at all
    } cases[] = {
        {"returns", "def launch_main(*args):\n    return None\n"},
        {"raises", "def launch_main(*args):\n    raise OSError(28, 'No space left on device')\n"},
        {"noLaunchMain", "x = 1\n"},
        {"noCoreDirectory", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.startup)
            makeCore(toWide(c.name, true), c.startup);
        else
            std::remove(toNarrow(joinPath(quoraxlib::getDataDirectory(), L"core.ini"), true).c_str());
        mmsg_queue_t* in = mmsg_queue_create();
        mmsg_queue_t* out = mmsg_queue_create();
        ASSERT_TRUE(mmsg_queue_put_message(out, 7, "b", "queued before the end"));
        auto params = std::make_unique<CoreLaunchParams>();
        *params = {L"", L"", L"pavo://resources", false, false, in, out, 1};
        runCoreThread(std::move(params));
        EXPECT_EQ(out->open, 0);
        EXPECT_EQ(in->open, 1) << "the page's own queue is the page's to close";
        mmsg_queue_elem_t* first = mmsg_queue_get(out);
        ASSERT_NE(first, nullptr) << "what was queued is still delivered";
        mmsg_elem_free(first);
        EXPECT_EQ(mmsg_queue_get(out), nullptr);
        mmsg_queue_destroy(in);
        mmsg_queue_destroy(out);
    }
}

// The data directory on a full disk: python-debug.log can be created but not written. The
// demo Core prints as it starts; it must still answer.
TEST(CoreFullDisk, DemoCoreAnswersWhenItsOutputCannotBeWritten) {
    const quoraxlib_test::SmallFileSystem disk;
    if (!disk.skipReason().empty())
        GTEST_SKIP() << disk.skipReason();
    const DataHomeAt dataHome(disk.path());
    useCore(toWide(PAVO_DEMO_CORE_DIR, true));
    ASSERT_TRUE(disk.fill());
    LogCapture log;
    {
        DemoCoreConnection core(L"", false);
        ASSERT_TRUE(core.send("ping", "full", 1));
        EXPECT_EQ(core.receive(), (Triple{"pong", "full", 2}));
        EXPECT_EQ(core.shutdown(), 0) << "launch_main returned normally";
    }
    for (const std::string& text : log.texts())
        EXPECT_NE(text, "launch_main returned NULL.");
    EXPECT_TRUE(quoraxlib::pathExists(debugLog()));
    disk.freeSpace();
}

// Without a data directory (its parent is read-only) the Core runs, its output stays where it
// is, and nothing is written at the file system's root.
TEST(CoreNoDataDirectory, OutputIsNotRedirectedToTheRoot) {
    const quoraxlib_test::SmallFileSystem disk;
    if (!disk.skipReason().empty())
        GTEST_SKIP() << disk.skipReason();
    ASSERT_TRUE(disk.setReadOnly(true));
    const DataHomeAt dataHome(disk.path());
    ASSERT_EQ(quoraxlib::getDataDirectory(), L"");
    const bool rootLogBefore = quoraxlib::pathExists(L"/python-debug.log");
    const tstring core = joinPath(CoreEnvironment::root, L"noDataDirectory");
    TempHome::writeFile(joinPath(core, L"Code", L"quorax", L"startup.py"),
                        "def launch_main(*args):\n    print('where does this go?')\n    return None\n");
    TempHome::writeFile(joinPath(CoreEnvironment::root, L"home", L".pavoconfig"),
                        "{\"core_directory\": \"" + toNarrow(core, true) + "\"}");
    resetConfig();
    LogCapture log;
    EXPECT_EQ(runCoreThread(), 0);
    std::remove(toNarrow(joinPath(CoreEnvironment::root, L"home", L".pavoconfig"), true).c_str());
    resetConfig();
    const auto lines = coreLines(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "No data directory: the Core's output is not redirected."),
              lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Unable to redirect stdout/stderr for Python."), lines.end());
    EXPECT_EQ(quoraxlib::pathExists(L"/python-debug.log"), rootLogBefore);
}

struct LiteralCase {
    const wchar_t* text;
    const wchar_t* literal;
};

TEST(PythonStringLiteral, RawWhenItReadsBackElseEscaped) {
    const LiteralCase cases[] = {
        {L"/tmp/a b/\u00e4", L"r'/tmp/a b/\u00e4'"},
        {L"", L"r''"},
        {L"/it's", L"'/it\\'s'"},
        {L"/a\\", L"'/a\\\\'"},
        {L"/a\\b", L"r'/a\\b'"},
        {L"/a\nb", L"'/a\\x0ab'"},
        {L"/a');import os;('", L"'/a\\');import os;(\\''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pythonStringLiteral(c.text), c.literal);
}

}  // namespace
