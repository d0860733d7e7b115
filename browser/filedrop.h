// Files dropped on the main browser's view: the local files among a drop's URIs go to the page
// (Pavo.FilesDropped.Request, with the drop point), so that the composer can attach them; the
// page's own drop event carries no files in this engine. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/browser.h"
#include "quoraxlib/text.h"

namespace browser {

// The paths of the URIs that name an existing regular file on this computer (file: scheme, no
// host or this one), in the drop's order; every other URI is left out.
std::vector<quoraxlib::tstring> droppedFilePaths(const std::vector<std::string>& uris);

// Watches the browser's view for drops. A drop reaches the page only while its main frame is of
// a trusted origin; it goes on to the engine as before, which never opens a dropped file.
void acceptFileDrops(const engine::BrowserRef& browser);

}  // namespace browser
