// The program's start-up and shut-down order. Each step is a call on StartupSteps, so the order
// itself is tested against a fake; main_linux.cpp gives the real steps.
#pragma once

#include <string>

#include "app/check_version.h"

namespace shell {

// Constants of the program (its versions are app/check_version's).
inline constexpr wchar_t kUpdaterCompany[] = L"Quorax";
inline constexpr wchar_t kUpdaterAppName[] = L"Pavo";
inline constexpr int kQuitCommand = 32500;

class StartupSteps {
public:
    virtual ~StartupSteps() = default;

    virtual void setUnbufferedOutput() = 0;
    // >= 0: this process was an engine sub-process that has finished, with that exit code.
    virtual int executeProcess() = 0;
    virtual FirstRun isFirstRunOfVersion() = 0;
    // Also keeps logging and the instance lock going: both may live in the data directory.
    virtual void migrateDataDirectory() = 0;
    // False when the record could not be written.
    virtual bool recordFirstRunOfVersion() = 0;
    virtual void startLogging() = 0;
    virtual void parseCommandLine() = 0;
    // True for the first instance; false when another instance holds the lock.
    virtual bool acquireInstanceLock() = 0;
    // Gives this instance's arguments to the running one; false when it did not take them
    // (it has no window yet, refused them or never acknowledged them) within a few seconds.
    virtual bool handOverToFirstInstance() = 0;
    virtual void buildSettings() = 0;
    // False when the engine cannot start (no display).
    virtual bool initializeEngine() = 0;
    virtual void registerScheme() = 0;
    virtual bool createMainWindow() = 0;
    // From now on a second instance's arguments reach the window.
    virtual void listenForSecondInstances() = 0;
    virtual std::wstring updateUrl() = 0;
    virtual void setUpUpdater(const std::wstring& updateUrl) = 0;
    virtual bool multiThreadedMessageLoop() = 0;
    virtual void runEngineMessageLoop() = 0;
    // Runs the program's own loop until the quit command; returns the quit code.
    virtual int runOwnMessageLoop() = 0;
    virtual void signalMainExitEvent() = 0;
    virtual void cleanUpUpdater() = 0;
    virtual void shutdownEngine() = 0;
    virtual void stopLogging() = 0;
    // Clears the settings and lets the instance lock and the application object go.
    virtual void releaseProcessObjects() = 0;
};

// Runs the program from the engine dispatch to the end of shut-down; returns the exit code.
int AppRunBrowserProcess(StartupSteps& steps);

}  // namespace shell
