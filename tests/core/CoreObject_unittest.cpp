// The `core` module on real JavaScriptCore contexts, with real Core threads running the demo
// Core or small test Cores, and the renderer thread's tasks run by the test's main loop.
#include "core/CoreObject.h"

#include <gtest/gtest.h>

#include <Python.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "app/appfuncs.h"
#include "engine/webkit/tasks_glib.h"
#include "jsbind/JSCallback.h"
#include "quoraxlib/directories.h"
#include "tests/core/LogCapture.h"
#include "tests/jsapi/fake_page.h"
#include "tests/jsapi/js_test_context.h"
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

constexpr char kAlreadyCreated[] =
    "Core thread already created, must disconnect before starting a new one with startup() call.";

// One temporary home for the program: the interpreter's home is chosen once per process.
class CoreEnvironment : public ::testing::Environment {
public:
    static inline tstring root;

    void SetUp() override {
        char pattern[] = "/tmp/pavo-coreobject-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = toWide(pattern, true);
        for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const tstring directory = joinPath(root, toWide(variable, true));
            quoraxlib::createDirectoryTree(directory);
            setenv(variable, toNarrow(directory, true).c_str(), 1);
        }
        quoraxlib::resetWritableDirectory();
        resetConfig();
        // JavaScriptCore's JIT and concurrent collector threads synchronise in ways the thread
        // sanitizer cannot see; these tests need neither. Read when the first context is made.
        setenv("JSC_useJIT", "false", 0);
        setenv("JSC_useConcurrentGC", "false", 0);
    }
    void TearDown() override { quoraxlib::removePath(root); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

tstring dataFile(const wchar_t* name) {
    return joinPath(quoraxlib::getDataDirectory(), name);
}

// Makes directory the Core that the Core thread finds.
void useCore(const tstring& directory) {
    TempHome::writeFile(dataFile(L"core.ini"), "[install]\nlocation=" + toNarrow(directory, true) + "\n");
}

// What every test Core shares: the demo Core's queue module and a few helpers. Notes go to
// files of the data directory (args[1]), each written whole.
constexpr char kPrelude[] = R"(import ctypes, os, socket, sys, time
sys.path.insert(0, %s)
import mmsg

def queues(args):
    table = mmsg.Allocator(args[8])
    return mmsg.Queue(args[9], table), mmsg.Queue(args[10], table)

def connect(args):
    return socket.create_connection(('127.0.0.1', args[11]))

def note(args, name, text):
    with open(args[1] + '/' + name + '.tmp', 'w') as out:
        out.write(text)
    os.replace(args[1] + '/' + name + '.tmp', args[1] + '/' + name)

def wait_closed(inbox):
    buffers = []
    while True:
        buffer, closed = inbox.take()
        if buffer is not None:
            buffers.append(buffer)
        elif closed:
            return buffers
        else:
            time.sleep(0.002)

def put_raw(queue, data):
    alloc = queue.allocator
    buffer = alloc.malloc(max(len(data), 1))
    ctypes.memmove(buffer, data, len(data))
    element = alloc.calloc(queue._elem_size, 1)
    mmsg._pointer(element + mmsg.E_DATA).value = buffer
    ctypes.c_uint32.from_address(element + mmsg.E_LENGTH).value = len(data)
    mmsg._lock(queue._lock)
    was_empty = not queue._head.value
    if was_empty:
        queue._head.value = element
    else:
        mmsg._pointer(queue._tail.value + mmsg.E_NEXT).value = element
    queue._tail.value = element
    if was_empty and queue._read_waiters() != 0:
        queue._set_event()
    mmsg._unlock(queue._lock)
)";

tstring demoCore() {
    return toWide(PAVO_DEMO_CORE_DIR, true);
}

// A test Core named name whose startup module is the prelude and body; made the Core to use.
void useTestCore(const wchar_t* name, const std::string& body) {
    const tstring directory = joinPath(CoreEnvironment::root, L"cores", name);
    const std::string quorax = toNarrow(joinPath(demoCore(), L"Code", L"quorax"), true);
    TempHome::writeFile(joinPath(directory, L"Code", L"quorax", L"startup.py"),
                        quoraxlib::formatNarrowString(kPrelude, ("r'" + quorax + "'").c_str()) + body);
    useCore(directory);
}

// Waits that never see a connection: the clock jumps past the limit after one accept.
ConnectWait noConnectionWait() {
    ConnectWait wait;
    auto ticks = std::make_shared<std::uint32_t>(0);
    wait.tickCount = [ticks] { return *ticks += 30000; };
    wait.pause = [](socket_t, std::uint32_t) {};
    return wait;
}

std::vector<std::string> entriesIn(const char* directory) {
    std::vector<std::string> names;
    if (DIR* entries = opendir(directory)) {
        while (const dirent* entry = readdir(entries))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(entries);
    }
    return names;
}

// Threads of ours: JavaScriptCore names its own (JIT workers come and go as scripts warm up),
// ours keep the program's name.
int threadCount() {
    // A sanitizer's background thread, named like the program, starts with the first thread
    // created: let that happen before any count is taken.
    static const bool warmedUp = (std::thread([] {}).join(), true);
    (void)warmedUp;
    const std::string program = TempHome::readFile(L"/proc/self/comm");
    int count = 0;
    for (const auto& task : entriesIn("/proc/self/task"))
        count += TempHome::readFile(toWide("/proc/self/task/" + task + "/comm", true)) == program;
    return count;
}
int descriptorCount() {
    return static_cast<int>(entriesIn("/proc/self/fd").size());
}

// The page of context A is pavo://resources/index.html. The test's main loop is the renderer
// thread; a page records every call of its callbacks in `got`.
class CoreObjectTest : public JsContextTest {
protected:
    engine::FrameRef frameA() override { return std::make_shared<FakeFrame>(L"pavo://resources/index.html", nullptr); }

    void SetUp() override {
        JsContextTest::SetUp();
        engine::webkit::attachThread(engine::ThreadId::RENDERER, g_main_context_default());
        std::remove(toNarrow(dataFile(L"python-debug.log"), true).c_str());
        log_ = std::make_unique<LogCapture>();
        useCore(demoCore());
    }

    void TearDown() override {
        for (const auto& context : {a_, b_})
            if (context->isValid())
                evalIn(context, L"if (typeof core !== 'undefined') core.disconnect(); 0");
        while (g_main_context_iteration(nullptr, FALSE)) {}
        engine::webkit::detachThread(engine::ThreadId::RENDERER);
        log_.reset();
        JsContextTest::TearDown();
    }

    // `core` and the recording callbacks in context. The Core's limit is far above what a Core
    // starting on a loaded machine under a sanitizer takes, unless a case is about the limit.
    void installCore(const engine::JSContextRef& context, ConnectWait wait = defaultConnectWait(),
                     unsigned coreEndLimitMs = 60000) {
        ContextScope scope(context);
        context->getGlobal()->setValue(L"core", createObject<CoreObject>(std::move(wait), coreEndLimitMs));
        evalIn(context,
               L"var got = [];"
               L"function onMessage(a, b, n) { got.push([a, b, n]); }"
               L"function onDropped() { got.push(['dropped', arguments.length]); }");
    }

    engine::JSValueRef evalIn(const engine::JSContextRef& context, const std::wstring& code) {
        ContextScope scope(context);
        return run(context, code);
    }
    std::wstring text(const std::wstring& code) { return run(code)->getStringValue(); }
    std::wstring got(const engine::JSContextRef& context) {
        return evalIn(context, L"JSON.stringify(got)")->getStringValue();
    }

    void startup(const engine::JSContextRef& context) {
        ASSERT_TRUE(evalIn(context, L"core.startup(onMessage, onDropped, 't1', 't2', true, false)")->getBoolValue());
    }

    // Runs the renderer thread's tasks until done() holds (false when it never does: a hang).
    bool runUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(1000);
        }
        return true;
    }
    bool runUntilGot(const engine::JSContextRef& context, int count) {
        return runUntil([&] { return evalIn(context, L"got.length")->getIntValue() >= count; });
    }
    bool runUntilFile(const wchar_t* name) {
        return runUntil([&] { return quoraxlib::pathExists(dataFile(name)); });
    }
    void runPending() {
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }

    // Texts of the lines of the module and its receive thread, in order.
    std::vector<std::string> moduleLines() const {
        std::vector<std::string> lines;
        for (const auto& entry : log_->entries())
            if (entry.rfind("CoreObject, CoreObject::", 0) == 0 || entry.rfind("CoreObject, ReceiveThread::", 0) == 0)
                lines.push_back(entry.substr(entry.find("): ") + 3));
        return lines;
    }
    int count(const std::string& line) const {
        const auto texts = log_->texts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), line));
    }

    std::unique_ptr<LogCapture> log_;
};

const std::vector<std::string> kShutdownLines = {
    "Shutting down connection.",
    "Write a byte to the signal socket.",
    "Waiting for receive thread to stop.",
    "Waiting for core thread to stop.",
    "Both threads have stopped, deallocating thread objects and message queues.",
    "Connection shutdown complete.",
};

// The lines in `expected` appear in this order among `lines` (others may come between).
::testing::AssertionResult inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const auto& line : lines)
        if (at < expected.size() && line == expected[at])
            ++at;
    if (at == expected.size())
        return ::testing::AssertionSuccess();
    std::string all;
    for (const auto& line : lines)
        all += "\n  " + line;
    return ::testing::AssertionFailure() << "missing \"" << expected[at] << "\" in order among:" << all;
}

struct ArgumentCase {
    const wchar_t* call;
    const wchar_t* thrown;
};

TEST_F(CoreObjectTest, ArgumentErrorsRaiseAndChangeNothing) {
    installCore(a_);
    const ArgumentCase cases[] = {
        {L"core.startup()", L"Method does not take 0 parameters."},
        {L"core.startup(onMessage, onDropped, 'a', 'b', true)", L"Method does not take 5 parameters."},
        {L"core.startup(onMessage, onDropped, 'a', 'b', true, false, 1)", L"Method does not take 7 parameters."},
        {L"core.startup(onMessage, onDropped, 'a', 'b', true, 1, 1)",
         L"Type of argument 5 is incorrect - expected an bool."},
        {L"core.startup(onMessage, 'f', 'a', 'b', true, false)",
         L"Type of argument 1 is incorrect - excpected a function reference."},
        {L"core.startup(onMessage, onDropped, 'a', 2, true, false)",
         L"Type of argument 3 is incorrect - expected a string."},
        {L"core.sendMessage('a', 'b')", L"Method does not take 2 parameters."},
        {L"core.sendMessage('a', 'b', 1, 2)", L"Method does not take 4 parameters."},
        {L"core.sendMessage('a', 'b', -1)", L"Argument 2 is out of range - should be an unsigned integer."},
        {L"core.sendMessage('a', 'b', 1.5)", L"Type of argument 2 is incorrect - expected an integer."},
        {L"core.sendMessage(1, 'b', 1)", L"Type of argument 0 is incorrect - expected a string."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrown(c.call), c.thrown) << testing::PrintToString(std::wstring(c.call));

    EXPECT_EQ(thrown(L"core.disconnect(1, 2, 3)"), L"(nothing thrown)") << "its arguments are not looked at";
    EXPECT_EQ(moduleLines(), (std::vector<std::string>{"Creating the CoreObject.", "Disconnecting."}))
        << "no connection was started by any of them";
}

TEST_F(CoreObjectTest, WithoutConnectionSendFailsAndDisconnectOnlyLogs) {
    installCore(a_);
    EXPECT_FALSE(run(L"core.sendMessage('a', 'b', 1)")->getBoolValue());
    run(L"core.disconnect(); core.disconnect()");
    startup(a_);
    run(L"core.disconnect()");
    runPending();
    EXPECT_FALSE(run(L"core.sendMessage('a', 'b', 2)")->getBoolValue()) << "after disconnect";

    std::vector<std::string> expected = {"Creating the CoreObject.", "Not connected to the Core: message not sent.",
                                         "Disconnecting.", "Disconnecting."};
    const auto lines = moduleLines();
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected);
    EXPECT_EQ(lines.back(), "Not connected to the Core: message not sent.");
    EXPECT_EQ(count("Connection shutdown complete."), 1);
}

TEST_F(CoreObjectTest, DemoCoreEchoesInOrderAndShutsDownEveryLineInOrder) {
    installCore(a_);
    runPending();
    const int threadsBefore = threadCount();
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        evalIn(a_, L"got = []");
        startup(a_);
        const wchar_t* sends[] = {
            L"core.sendMessage('x', 'y', 5)",
            L"core.sendMessage('ping', 'b', 41)",
            L"core.sendMessage('{\"k\": \"Gr\u00fc\u00dfe \u2713\"}', '', 4294967295)",
            L"core.sendMessage('ping', 'wrap', 4294967295)",
        };
        for (const wchar_t* send : sends)
            EXPECT_TRUE(run(send)->getBoolValue()) << testing::PrintToString(std::wstring(send));
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(run(L"core.sendMessage('m', '" + std::to_wstring(i) + L"', " + std::to_wstring(i) + L")")
                            ->getBoolValue());
        ASSERT_TRUE(runUntilGot(a_, 304));
        EXPECT_EQ(
            text(L"JSON.stringify(got.slice(0, 4))"),
            L"[[\"x\",\"y\",5],[\"pong\",\"b\",42],[\"{\\\"k\\\": \\\"Gr\u00fc\u00dfe \u2713\\\"}\",\"\",4294967295],"
            L"[\"pong\",\"wrap\",0]]");
        EXPECT_TRUE(
            run(L"got.slice(4).every(function (m, i) { return m[0] === 'm' && m[1] === String(i) && m[2] === i; })")
                ->getBoolValue());
        EXPECT_EQ(count("Waiting for connection from Python on signal socket."), connection + 1)
            << "only the first send of a connection waits";

        run(L"core.disconnect()");
        EXPECT_FALSE(Py_IsInitialized()) << "the Core thread finalised the interpreter before disconnect returned";
        EXPECT_LE(threadCount(), threadsBefore) << "no thread left running";
        runPending();
        EXPECT_EQ(text(L"JSON.stringify(got.slice(304))"), L"[[\"dropped\",0]]") << "dropped once, last";
    }

    const auto lines = moduleLines();
    std::vector<std::string> connection = {"Waiting for connection from Python on signal socket.",
                                           "Got connection from Python on signal socket.", "Disconnecting."};
    connection.insert(connection.end(), kShutdownLines.begin(), kShutdownLines.end());
    EXPECT_TRUE(inOrder(lines, connection));
    EXPECT_TRUE(inOrder(lines, {"Receive thread starting up.", "Python -> UI message queue has closed.",
                                "Calling dropped connection callback.", "Exiting Receive thread.",
                                "Waiting for core thread to stop."}));
    EXPECT_EQ(count("Error writing to signal socket."), 0);
    EXPECT_EQ(count("Connection shutdown complete."), 2);
}

TEST_F(CoreObjectTest, OneCoreThreadPerProcess) {
    installCore(a_);
    installCore(b_);
    startup(a_);
    EXPECT_EQ(thrown(L"core.startup(onMessage, onDropped, 't1', 't2', true, false)"), toWide(kAlreadyCreated, true))
        << "the same object again";
    engine::JSValueRef result;
    std::wstring exception;
    {
        ContextScope scope(b_);
        EXPECT_FALSE(b_->eval(L"core.startup(onMessage, onDropped, 'a', 'b', false, false)", result, exception));
    }
    EXPECT_EQ(exception, toWide(kAlreadyCreated, true)) << "another object while a Core thread runs";
    EXPECT_EQ(count(kAlreadyCreated), 2);

    run(L"core.disconnect()");
    startup(b_);
    EXPECT_TRUE(evalIn(b_, L"core.sendMessage('ping', 'b', 1)")->getBoolValue());
    ASSERT_TRUE(runUntilGot(b_, 1));
    EXPECT_EQ(got(b_), L"[[\"pong\",\"b\",2]]");
}

TEST_F(CoreObjectTest, PageGoneDropsItsTasksAndFreesTheCoreForTheNextPage) {
    installCore(b_);
    startup(b_);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(evalIn(b_, L"core.sendMessage('x', 'y', " + std::to_wstring(i) + L")")->getBoolValue());
    // The echoes are on their way to B's page while it goes away, and its object with it.
    engine::webkit::releaseJSContext(jscB_);
    EXPECT_EQ(count("Destroying the CoreObject."), 1);
    EXPECT_EQ(count("Connection shutdown complete."), 1);
    EXPECT_TRUE(inOrder(
        moduleLines(), {"Destroying the CoreObject.", "Shutting down connection.", "Write a byte to the signal socket.",
                        "Waiting for receive thread to stop.", "Waiting for core thread to stop.",
                        "Both threads have stopped, deallocating thread objects and message queues.",
                        "Connection shutdown complete."}));

    installCore(a_);
    startup(a_);
    EXPECT_EQ(count("Connection shutdown complete."), 1);
    runPending();
    EXPECT_GE(count("Callback dropped: its page is gone."), 1) << "at least the dropped call of B";
    EXPECT_EQ(got(a_), L"[]");

    EXPECT_TRUE(run(L"core.sendMessage('a', 'b', 3)")->getBoolValue());
    ASSERT_TRUE(runUntilGot(a_, 1));
    EXPECT_EQ(got(a_), L"[[\"a\",\"b\",3]]");
}

// Cores that do not take part as the demo Core does.

// A Core that goes on after the shutdown's byte is left running after its time: the page is not
// held, and no other Core starts until it has ended.
TEST_F(CoreObjectTest, ACoreThatDoesNotStopInItsTimeIsLeftAndBlocksTheNextStartupUntilItEnds) {
    useTestCore(L"lingers",
                "def launch_main(*args):\n    s = connect(args)\n    s.recv(16)\n"
                "    while not os.path.exists(os.path.join(args[1], 'go.txt')):\n        time.sleep(0.01)\n"
                "    s.close()\n");
    installCore(a_, defaultConnectWait(), 50);
    startup(a_);
    ASSERT_TRUE(run(L"core.sendMessage('x', 'y', 1)")->getBoolValue());
    const auto before = std::chrono::steady_clock::now();
    run(L"core.disconnect()");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(count("The Core did not stop within 50 ms; leaving it running."), 1);
    EXPECT_EQ(count("Both threads have stopped, deallocating thread objects and message queues."), 0);
    EXPECT_EQ(count("Connection shutdown complete."), 1);

    EXPECT_EQ(thrown(L"core.startup(onMessage, onDropped, 't1', 't2', true, false)"), toWide(kAlreadyCreated, true));
    TempHome::writeFile(dataFile(L"go.txt"), "");
    // The next Core runs with the ordinary limit, so that the test's end waits for it.
    installCore(a_);
    bool started = false;
    ASSERT_TRUE(runUntil([&] {
        engine::JSValueRef result;
        std::wstring exception;
        ContextScope scope(a_);
        started = a_->eval(L"core.startup(onMessage, onDropped, 't1', 't2', true, false)", result, exception);
        return started;
    }));
}

TEST_F(CoreObjectTest, CoreReturningAtOnceGetsThePageBaseAndShutdownStillCompletes) {
    useTestCore(L"returnsAtOnce", "def launch_main(*args):\n    note(args, 'arguments.txt', '|'.join(args[2:7]))\n");
    installCore(a_);
    startup(a_);
    ASSERT_TRUE(runUntilFile(L"arguments.txt"));
    EXPECT_EQ(TempHome::readFile(dataFile(L"arguments.txt")), "t1|t2|pavo://resources|d|n");
    // Both outcomes of a Core thread that has ended without connecting are covered: the accept
    // at shutdown finds nobody whether or not the thread has quite finished.
    run(L"core.disconnect()");
    EXPECT_TRUE(inOrder(moduleLines(), {"Shutting down connection.", "Write a byte to the signal socket.",
                                        "Error writing to signal socket.", "Waiting for receive thread to stop.",
                                        "Waiting for core thread to stop.", "Connection shutdown complete."}));
    runPending();
    EXPECT_EQ(got(a_), L"[[\"dropped\",0]]");
}

TEST_F(CoreObjectTest, CoreThatRaisesLeavesSendsFailingAndEndsWithTheDroppedCall) {
    useTestCore(L"raises", "def launch_main(*args):\n    raise RuntimeError('boom')\n");
    installCore(a_, noConnectionWait());
    startup(a_);
    EXPECT_FALSE(run(L"core.sendMessage('a', 'b', 1)")->getBoolValue());
    EXPECT_FALSE(run(L"core.sendMessage('a', 'b', 2)")->getBoolValue());
    EXPECT_EQ(count("Waiting for connection from Python on signal socket."), 1) << "a failed wait is not repeated";
    EXPECT_EQ(count("Core did not connect of signal socket."), 1);
    EXPECT_EQ(count("Core never connected to the signal socket: message left queued."), 1);
    run(L"core.disconnect()");
    EXPECT_EQ(count("Error writing to signal socket."), 1);
    EXPECT_EQ(count("Connection shutdown complete."), 1);
    EXPECT_NE(TempHome::readFile(dataFile(L"python-debug.log")).find("RuntimeError: boom"), std::string::npos);
    runPending();
    EXPECT_EQ(got(a_), L"[[\"dropped\",0]]");
}

// A Core that fails before it could close its queue (a print on a full disk, say) still ends
// the page's wait: the dropped call comes without a disconnect.
TEST_F(CoreObjectTest, CoreThatEndsWithoutClosingItsQueueGetsThePageItsDroppedCall) {
    useTestCore(L"failsEarly", "def launch_main(*args):\n    raise OSError(28, 'No space left on device')\n");
    installCore(a_, noConnectionWait());
    startup(a_);
    ASSERT_TRUE(runUntilGot(a_, 1));
    EXPECT_EQ(got(a_), L"[[\"dropped\",0]]");
    EXPECT_EQ(count("Shutting down connection."), 0) << "nobody disconnected";
    run(L"core.disconnect()");
    EXPECT_EQ(count("Connection shutdown complete."), 1);
    runPending();
    EXPECT_EQ(got(a_), L"[[\"dropped\",0]]") << "one dropped call";
}

TEST_F(CoreObjectTest, CoreThatNeverConnectsStillGetsEveryMessageQueued) {
    useTestCore(L"neverConnects",
                "def launch_main(*args):\n    inbox, outbox = queues(args)\n"
                "    note(args, 'inbox.txt', ' '.join(b.hex() for b in wait_closed(inbox)))\n");
    installCore(a_, noConnectionWait());
    startup(a_);
    EXPECT_FALSE(run(L"core.sendMessage('x', 'y', 5)")->getBoolValue());
    EXPECT_FALSE(run(L"core.sendMessage('', '\u00e4', 7)")->getBoolValue());
    run(L"core.disconnect()");
    // (5, "y", "x"): 4 + (4 + 4) + (4 + 2) + (4 + 2) = 24 bytes; then (7, "ä", "").
    EXPECT_EQ(TempHome::readFile(dataFile(L"inbox.txt")),
              "03000000"
              "04000000"
              "05000000"
              "02000000"
              "7900"
              "02000000"
              "7800"
              " 03000000"
              "04000000"
              "07000000"
              "03000000"
              "c3a400"
              "01000000"
              "00");
}

TEST_F(CoreObjectTest, ACoreThatEndedWithoutConnectingDoesNotKeepTheFirstSendWaiting) {
    useTestCore(L"endsAtOnce", "def launch_main(*args):\n    return 0\n");
    // Real pauses on a clock that only moves with them: a full wait would be 600 of them.
    auto pauses = std::make_shared<int>(0);
    ConnectWait wait = defaultConnectWait();
    auto ticks = std::make_shared<std::uint32_t>(0);
    wait.tickCount = [ticks] { return *ticks; };
    const auto pause = wait.pause;
    wait.pause = [pause, pauses, ticks](socket_t listener, std::uint32_t) {
        ++*pauses;
        *ticks += 100;
        pause(listener, 10);
    };
    installCore(a_, wait);
    startup(a_);
    EXPECT_FALSE(run(L"core.sendMessage('x', 'y', 5)")->getBoolValue());
    EXPECT_LT(*pauses, 300) << "the wait stopped once the Core thread had ended";
    EXPECT_EQ(count("Core did not connect of signal socket."), 1);
    EXPECT_FALSE(run(L"core.sendMessage('x', 'y', 6)")->getBoolValue());
    EXPECT_EQ(count("Core never connected to the signal socket: message left queued."), 1);
    run(L"core.disconnect()");
    EXPECT_EQ(count("Connection shutdown complete."), 1);
}

TEST_F(CoreObjectTest, CoreConnectedButNeverSignalledIsWokenByTheShutdown) {
    useTestCore(L"connectsOnly",
                "def launch_main(*args):\n    s = connect(args)\n    note(args, 'connected.txt', '')\n"
                "    note(args, 'signal.txt', s.recv(16).hex())\n    s.close()\n");
    installCore(a_);
    startup(a_);
    ASSERT_TRUE(runUntilFile(L"connected.txt"));
    run(L"core.disconnect()");
    EXPECT_EQ(TempHome::readFile(dataFile(L"signal.txt")), "01") << "the shutdown's byte reached the Core";
    EXPECT_EQ(count("Error writing to signal socket."), 0);
    EXPECT_EQ(count("Connection shutdown complete."), 1);
}

TEST_F(CoreObjectTest, CoreClosingItsQueueGetsEveryMessageThenOneDroppedCall) {
    useTestCore(L"closesQueue",
                "def launch_main(*args):\n    inbox, outbox = queues(args)\n    s = connect(args)\n"
                "    for i in range(3):\n        outbox.put_message(i, b'b%d' % i, b'm')\n"
                "    outbox.close()\n    s.recv(1)\n    s.close()\n");
    installCore(a_);
    startup(a_);
    ASSERT_TRUE(runUntilGot(a_, 4));
    EXPECT_EQ(got(a_), L"[[\"m\",\"b0\",0],[\"m\",\"b1\",1],[\"m\",\"b2\",2],[\"dropped\",0]]")
        << "before any disconnect";
    // The receive thread logs its exit after posting the dropped call, which may already have run.
    EXPECT_TRUE(runUntil([&] {
        return static_cast<bool>(
            inOrder(moduleLines(), {"Python -> UI message queue has closed.", "Calling dropped connection callback.",
                                    "Exiting Receive thread."}));
    }));
    run(L"core.disconnect()");
    runPending();
    EXPECT_EQ(evalIn(a_, L"got.length")->getIntValue(), 4) << "no second dropped call";
    EXPECT_EQ(count("Connection shutdown complete."), 1);
}

std::string u32(std::uint32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// A buffer of count and length-prefixed parts.
std::string buffer(std::int32_t count, const std::vector<std::string>& parts) {
    std::string bytes = u32(static_cast<std::uint32_t>(count));
    for (const auto& part : parts)
        bytes += u32(static_cast<std::uint32_t>(part.size())) + part;
    return bytes;
}

std::string hex(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes)
        text += quoraxlib::formatNarrowString("%02x", c);
    return text;
}

struct BufferCase {
    const char* name;
    std::string bytes;
    const wchar_t* delivered;  // the call's arguments as JSON; null when it is refused
};

TEST_F(CoreObjectTest, MalformedBuffersAreLoggedAndDroppedAndTheConnectionGoesOn) {
    using namespace std::string_literals;
    const std::string good = buffer(3, {u32(7), "b\0"s, "a\0"s});
    const BufferCase cases[] = {
        {"three bytes", good.substr(0, 3), nullptr},
        {"empty", "", nullptr},
        {"count above three", buffer(4, {u32(7), "b\0"s, "a\0"s, "c\0"s}), nullptr},
        {"two parts", buffer(2, {u32(7), "b\0"s}), nullptr},
        {"no parts", buffer(0, {}), nullptr},
        {"negative count", buffer(-1, {}), nullptr},
        {"number of two bytes", buffer(3, {"\x07\x00"s, "b\0"s, "a\0"s}), nullptr},
        {"last part one byte short", good.substr(0, good.size() - 1), nullptr},
        {"length field cut", good.substr(0, 6), nullptr},
        {"well formed", good, L"[\"a\",\"b\",7]"},
        {"texts without NUL", buffer(3, {u32(8), "bb"s, "aa"s}), L"[\"aa\",\"bb\",8]"},
        {"text up to its first NUL", buffer(3, {u32(9), "b\0x"s, "a\0zz"s}), L"[\"a\",\"b\",9]"},
        {"bad UTF-8", buffer(3, {u32(10), "\xff\0"s, "\xc3\0"s}), L"[\"\ufffd\",\"\ufffd\",10]"},
        {"largest number", buffer(3, {u32(4294967295u), "\0"s, "\0"s}), L"[\"\",\"\",4294967295]"},
    };
    std::string lines;
    std::wstring expected = L"[";
    int refused = 0;
    for (const auto& c : cases) {
        lines += hex(c.bytes) + "\n";
        if (c.delivered)
            expected += std::wstring(c.delivered) + L",";
        else
            ++refused;
    }
    expected += L"[\"end\",\"\",99]]";
    TempHome::writeFile(dataFile(L"buffers.txt"), lines);
    useTestCore(L"malformed",
                "def launch_main(*args):\n    inbox, outbox = queues(args)\n"
                "    for line in open(args[1] + '/buffers.txt'):\n"
                "        put_raw(outbox, bytes.fromhex(line.strip()))\n"
                "    outbox.put_message(99, b'', b'end')\n    wait_closed(inbox)\n");
    installCore(a_);
    startup(a_);
    ASSERT_TRUE(runUntil([&] { return got(a_).find(L"\"end\"") != std::wstring::npos; }));
    EXPECT_EQ(got(a_), expected);
    EXPECT_EQ(count("Bad JSON message from Python."), refused);
}

struct QueueFailureCase {
    const char* name;
    int failingMalloc;  // the first of the table's mallocs that fails
    const char* thrown;
};

// A table whose mallocs fail from one call on.
int mallocsLeft = 0;
void* failingMalloc(size_t size) {
    return mallocsLeft-- > 0 ? std::malloc(size) : nullptr;
}

TEST_F(CoreObjectTest, QueueCreationFailureRaisesAndLeavesNothingOpen) {
    installCore(a_);
    const QueueFailureCase cases[] = {
        {"first queue", 0, "Unable to create UI -> Python message queue."},
        {"second queue", 2, "Unable to create Python -> UI message queue."},
    };
    const mmsg_allocator_t normal = *mmsg_get_allocator();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mmsg_allocator_t failing = normal;
        failing.malloc = failingMalloc;
        ASSERT_TRUE(mmsg_set_allocator(&failing));
        mallocsLeft = c.failingMalloc;
        const int threads = threadCount();
        const int descriptors = descriptorCount();
        EXPECT_EQ(thrown(L"core.startup(onMessage, onDropped, 'a', 'b', true, false)"), toWide(c.thrown, true));
        ASSERT_TRUE(mmsg_set_allocator(&normal));
        EXPECT_EQ(count(c.thrown), 1);
        EXPECT_EQ(threadCount(), threads);
        EXPECT_EQ(descriptorCount(), descriptors) << "the signal socket is closed again";
    }
    startup(a_);
    EXPECT_TRUE(run(L"core.sendMessage('x', 'y', 1)")->getBoolValue()) << "a later startup works";
}

TEST_F(CoreObjectTest, SignalSocketFailureRaisesAndAStartupAfterItWorks) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own to check memory";
#endif
    installCore(a_);
    // No descriptor left for the socket: the lowest free number becomes the limit.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit normal{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &normal), 0);
    rlimit none = normal;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const std::wstring error = thrown(L"core.startup(onMessage, onDropped, 'a', 'b', true, false)");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &normal), 0);

    EXPECT_EQ(error, L"Unable to create signal socket.");
    EXPECT_EQ(count("Unable to create signal socket."), 1);
    EXPECT_TRUE(inOrder(log_->texts(), {"socket() returned an error: 24", "Unable to create signal socket."}));
    startup(a_);
    EXPECT_TRUE(run(L"core.sendMessage('x', 'y', 1)")->getBoolValue());
}

}  // namespace
