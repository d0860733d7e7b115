// The program's handling of "Pavo.InstallCore.Request": one CoreInstaller per request, whose
// outcome goes back as "Pavo.InstallCore.Reply" to the handler's main browser.
#pragma once

#include "browser/PavoCefHandler.h"

namespace browser {

// Sets the request's handler in the client handler's dispatcher. UI thread.
void installCoreInstallHandler(PavoCefHandler& handler);

}  // namespace browser
