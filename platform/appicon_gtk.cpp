#include "platform/appicon.h"

#include <gtk/gtk.h>

#include <filesystem>

#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"
#include "quoraxlib/text.h"

namespace desktop {
namespace {

std::string themePath;  // UI thread only

// The build tree keeps the icons in build/share beside build/bin; an installed copy runs from
// PREFIX/lib/pavo with the icons in PREFIX/share.
std::string findThemePath() {
    const std::filesystem::path program(quoraxlib::toNarrow(quoraxlib::getModuleDirectory(), true));
    for (const char* relative : {"../share/icons", "../../share/icons"}) {
        const std::filesystem::path folder = (program / relative).lexically_normal();
        std::error_code error;
        if (std::filesystem::exists(folder / "hicolor/48x48/apps" / (std::string(kAppIconName) + ".png"), error))
            return folder.string();
    }
    return {};
}

}  // namespace

bool useAppIcon() {
    themePath = findThemePath();
    if (!themePath.empty())
        gtk_icon_theme_prepend_search_path(gtk_icon_theme_get_default(), themePath.c_str());
    else
        QLOG(L"No icon theme beside the program; looking for the icon in the desktop's themes.");
    gtk_window_set_default_icon_name(kAppIconName);
    return !themePath.empty();
}

std::string appIconThemePath() {
    return themePath;
}

}  // namespace desktop
