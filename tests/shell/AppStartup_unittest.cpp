#include "shell/AppStartup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shell;

namespace {

// Records every step; answers as the case sets it up.
class FakeSteps final : public StartupSteps {
public:
    int subProcess = -1;
    FirstRun firstRun = FirstRun::No;
    bool recordWritten = true;
    bool firstInstance = true;
    bool handedOver = true;
    bool engineStarts = true;
    bool windowCreated = true;
    std::wstring update;
    bool multiThreaded = false;
    int quitCode = 0;
    std::vector<std::string> calls;

    void setUnbufferedOutput() override { calls.push_back("unbuffered"); }
    int executeProcess() override {
        calls.push_back("executeProcess");
        return subProcess;
    }
    FirstRun isFirstRunOfVersion() override {
        calls.push_back("firstRun?");
        return firstRun;
    }
    void migrateDataDirectory() override { calls.push_back("migrate"); }
    bool recordFirstRunOfVersion() override {
        calls.push_back("recordFirstRun");
        return recordWritten;
    }
    void startLogging() override { calls.push_back("startLogging"); }
    void parseCommandLine() override { calls.push_back("commandLine"); }
    bool acquireInstanceLock() override {
        calls.push_back("lock");
        return firstInstance;
    }
    bool handOverToFirstInstance() override {
        calls.push_back("handOver");
        return handedOver;
    }
    void buildSettings() override { calls.push_back("settings"); }
    bool initializeEngine() override {
        calls.push_back("initialize");
        return engineStarts;
    }
    void registerScheme() override { calls.push_back("scheme"); }
    bool createMainWindow() override {
        calls.push_back("window");
        return windowCreated;
    }
    void listenForSecondInstances() override { calls.push_back("listen"); }
    std::wstring updateUrl() override {
        calls.push_back("updateUrl");
        return update;
    }
    void setUpUpdater(const std::wstring&) override { calls.push_back("updater"); }
    bool multiThreadedMessageLoop() override {
        calls.push_back("multiThreaded?");
        return multiThreaded;
    }
    void runEngineMessageLoop() override { calls.push_back("engineLoop"); }
    int runOwnMessageLoop() override {
        calls.push_back("ownLoop");
        return quitCode;
    }
    void signalMainExitEvent() override { calls.push_back("exitEvent"); }
    void cleanUpUpdater() override { calls.push_back("updaterCleanup"); }
    void shutdownEngine() override { calls.push_back("shutdown"); }
    void stopLogging() override { calls.push_back("stopLogging"); }
    void releaseProcessObjects() override { calls.push_back("release"); }
};

using Calls = std::vector<std::string>;

const Calls kStart = {"unbuffered", "executeProcess", "startLogging",  "commandLine", "lock",
                      "firstRun?",  "settings",       "initialize",    "scheme",      "window",
                      "listen",     "updateUrl",      "multiThreaded?"};

Calls join(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    void (*setUp)(FakeSteps&);
    Calls expected;
    int exitCode;
};

const Case kCases[] = {
    {"plain run with the engine's loop", [](FakeSteps&) {},
     join(kStart, {"engineLoop", "exitEvent", "shutdown", "stopLogging", "release"}), 0},
    {"sub-process ends at once with its code",
     [](FakeSteps& s) { s.subProcess = 3; },
     {"unbuffered", "executeProcess", "release"},
     3},
    {"first run moves the data under the instance lock", [](FakeSteps& s) { s.firstRun = FirstRun::Yes; },
     join(Calls(kStart.begin(), kStart.begin() + 6),
          join({"migrate", "recordFirstRun"}, join(Calls(kStart.begin() + 6, kStart.end()),
                                                   {"engineLoop", "exitEvent", "shutdown", "stopLogging", "release"}))),
     0},
    {"a damaged record is written again without moving the data",
     [](FakeSteps& s) { s.firstRun = FirstRun::RecordDamaged; },
     join(Calls(kStart.begin(), kStart.begin() + 6),
          join({"recordFirstRun"}, join(Calls(kStart.begin() + 6, kStart.end()),
                                        {"engineLoop", "exitEvent", "shutdown", "stopLogging", "release"}))),
     0},
    {"a record the disk refused is tried again at the end",
     [](FakeSteps& s) {
         s.firstRun = FirstRun::Yes;
         s.recordWritten = false;
     },
     join(Calls(kStart.begin(), kStart.begin() + 6),
          join({"migrate", "recordFirstRun"},
               join(Calls(kStart.begin() + 6, kStart.end()),
                    {"engineLoop", "exitEvent", "shutdown", "recordFirstRun", "stopLogging", "release"}))),
     0},
    {"second instance hands over, never moves the data and never starts the engine",
     [](FakeSteps& s) {
         s.firstInstance = false;
         s.firstRun = FirstRun::Yes;
     },
     {"unbuffered", "executeProcess", "startLogging", "commandLine", "lock", "handOver", "stopLogging", "release"},
     0},
    {"a hand-over the first instance never took ends the second with a failure",
     [](FakeSteps& s) {
         s.firstInstance = false;
         s.handedOver = false;
     },
     {"unbuffered", "executeProcess", "startLogging", "commandLine", "lock", "handOver", "stopLogging", "release"},
     1},
    {"no display ends before the window", [](FakeSteps& s) { s.engineStarts = false; },
     join(Calls(kStart.begin(), kStart.begin() + 8), {"stopLogging", "release"}), 1},
    {"window failure skips the engine's shut-down", [](FakeSteps& s) { s.windowCreated = false; },
     join(Calls(kStart.begin(), kStart.begin() + 10), {"release"}), 0},
    {"update address sets the updater up and cleans it after the exit event",
     [](FakeSteps& s) { s.update = L"https://example.com/appcast.xml"; },
     join(Calls(kStart.begin(), kStart.end() - 1),
          {"updater", "multiThreaded?", "engineLoop", "exitEvent", "updaterCleanup", "shutdown", "stopLogging",
           "release"}),
     0},
    {"own loop returns the quit code",
     [](FakeSteps& s) {
         s.multiThreaded = true;
         s.quitCode = 7;
     },
     join(kStart, {"ownLoop", "exitEvent", "shutdown", "stopLogging", "release"}), 7},
};

TEST(AppStartup, RunsEveryStepInOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeSteps steps;
        c.setUp(steps);
        EXPECT_EQ(AppRunBrowserProcess(steps), c.exitCode);
        EXPECT_EQ(steps.calls, c.expected);
    }
}

}  // namespace
