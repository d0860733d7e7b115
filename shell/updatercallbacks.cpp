#include "shell/updatercallbacks.h"

#include <system_error>

#include "browser/AppShutdown.h"
#include "browser/PavoCefHandler.h"
#include "quoraxlib/log.h"

namespace shell {

bool updaterCanShutDown() {
    if (const std::shared_ptr<browser::PavoCefHandler> handler = browser::PavoCefHandler::getInstance())
        handler->closeAllBrowsers(false);
    try {
        browser::mainBrowserCloseEvent().wait();
    } catch (const std::system_error& error) {
        QLOG(L"WaitForSingleObject on main browser close event failed, error code: %d", error.code().value());
    }
    return browser::canShutDown();
}

void updaterShutdownRequested() {
    try {
        browser::mainExitEvent().wait();
    } catch (const std::system_error& error) {
        QLOG(L"WaitForSingleObject on main exit event failed, error code: %d", error.code().value());
    }
}

}  // namespace shell
