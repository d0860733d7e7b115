#include "shell/terminationsignals.h"

#include <glib-unix.h>

#include <csignal>

#include "browser/PavoCefHandler.h"
#include "quoraxlib/log.h"

namespace shell {

using browser::PavoCefHandler;

namespace {

gboolean onSignal(gpointer data) {
    const int number = GPOINTER_TO_INT(data);
    QLOG(L"Got signal %d: closing as File > Exit does.", number);
    if (const std::shared_ptr<PavoCefHandler> handler = PavoCefHandler::getInstance())
        handler->closeAllBrowsersWithin(browser::kCloseSaveLimitMs, true);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void AppCloseOnTerminationSignals() {
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(number, onSignal, GINT_TO_POINTER(number));
}

}  // namespace shell
