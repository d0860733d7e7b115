#include "supporttool/desktopfolder.h"

#include <glib.h>

#include "quoraxlib/directories.h"

namespace supporttool {

quoraxlib::tstring getDesktopFolder() {
    // GLib answers the XDG desktop directory, or the home directory's "Desktop" when the user
    // has configured none.
    const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    if (!desktop || !*desktop)
        return quoraxlib::tstring();
    const quoraxlib::tstring folder = quoraxlib::toWide(desktop, true);
    return quoraxlib::createDirectoryTree(folder) ? folder : quoraxlib::tstring();
}

}  // namespace supporttool
