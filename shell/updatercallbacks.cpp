#include "shell/updatercallbacks.h"

#include <system_error>

#include "browser/AppShutdown.h"
#include "browser/PavoCefHandler.h"
#include "quoraxlib/log.h"

bool SparkleCanShutdownCallback() {
    if (const std::shared_ptr<PavoCefHandler> handler = PavoCefHandler::getInstance())
        handler->CloseAllBrowsers(false);
    try {
        mainBrowserCloseEvent().wait();
    } catch (const std::system_error& error) {
        QLOG(L"WaitForSingleObject on main browser close event failed, error code: %d", error.code().value());
    }
    return canShutDown();
}

void SparkleShutdownRequestCallback() {
    try {
        mainExitEvent().wait();
    } catch (const std::system_error& error) {
        QLOG(L"WaitForSingleObject on main exit event failed, error code: %d", error.code().value());
    }
}
