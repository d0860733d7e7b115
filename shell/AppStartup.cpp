#include "shell/AppStartup.h"

#include <cstdio>

#include "quoraxlib/log.h"

namespace shell {

int AppRunBrowserProcess(StartupSteps& steps) {
    steps.setUnbufferedOutput();
    const int subProcessResult = steps.executeProcess();
    if (subProcessResult >= 0) {
        steps.releaseProcessObjects();
        return subProcessResult;
    }
    steps.startLogging();
    steps.parseCommandLine();
    if (!steps.acquireInstanceLock()) {
        const bool handedOver = steps.handOverToFirstInstance();
        if (handedOver)
            QLOG(L"Another instance is running: handed the command line over, exiting.");
        else
            std::fputs("pavo: another instance is running but did not take the command line; try again.\n", stderr);
        // This instance's "Start logging." gets its matching line.
        steps.stopLogging();
        steps.releaseProcessObjects();
        return handedOver ? 0 : 1;
    }
    // Only under the lock: a second instance (a mailto: link) must never relocate, and so
    // discard, the data directory the first one works in.
    const FirstRun firstRun = steps.isFirstRunOfVersion();
    if (firstRun == FirstRun::Yes)
        steps.migrateDataDirectory();
    const bool recordFailed = firstRun != FirstRun::No && !steps.recordFirstRunOfVersion();
    steps.buildSettings();
    if (!steps.initializeEngine()) {
        // Without a display nothing further can work; end cleanly instead of failing later.
        steps.stopLogging();
        steps.releaseProcessObjects();
        return 1;
    }
    steps.registerScheme();
    if (!steps.createMainWindow()) {
        steps.releaseProcessObjects();
        return 0;
    }
    steps.listenForSecondInstances();
    const std::wstring updateUrl = steps.updateUrl();
    if (!updateUrl.empty())
        steps.setUpUpdater(updateUrl);

    int exitCode = 0;
    if (steps.multiThreadedMessageLoop())
        exitCode = steps.runOwnMessageLoop();
    else
        steps.runEngineMessageLoop();

    steps.signalMainExitEvent();
    if (!updateUrl.empty())
        steps.cleanUpUpdater();
    steps.shutdownEngine();
    // A record the disk refused at start is tried again: with an older version still recorded,
    // the next start would relocate (discard) what this run has saved.
    if (recordFailed)
        steps.recordFirstRunOfVersion();
    steps.stopLogging();
    steps.releaseProcessObjects();
    return exitCode;
}

}  // namespace shell
