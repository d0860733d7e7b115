// The desktop's default handlers through GIO: no shell is involved, so no text given here can
// become a command.
#include "platform/opener.h"

#include "quoraxlib/gobject_ptr_glib.h"

#include <gio/gio.h>

#include <cerrno>

namespace desktop {

using quoraxlib::GCharPtr;
using quoraxlib::GErrorOut;
using quoraxlib::GObjectPtr;

namespace {

int launch(const char* uri, quoraxlib::tstring* cause = nullptr) {
    GErrorOut error;
    if (g_app_info_launch_default_for_uri(uri, nullptr, error.out()))
        return kShellOpenSucceeded;
    if (cause && error.get())
        *cause = quoraxlib::toWide(error.get()->message, true);
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
        return kShellFileNotFound;
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
        return kShellAccessDenied;
    return kShellNoAssociation;
}

}  // namespace

int shellOpenPath(const quoraxlib::tstring& path, quoraxlib::tstring* cause) {
    const std::string narrow = quoraxlib::toNarrow(path, true);
    if (narrow.empty() || !g_file_test(narrow.c_str(), G_FILE_TEST_EXISTS)) {
        if (cause)
            *cause = quoraxlib::toWide(g_strerror(ENOENT), true);
        return kShellFileNotFound;
    }
    GObjectPtr<GFile> file(g_file_new_for_path(narrow.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    return launch(uri.get(), cause);
}

int shellOpenUrl(const quoraxlib::tstring& url) {
    if (!isExternalBrowserUrl(url))
        return kShellAccessDenied;
    return launch(quoraxlib::toNarrow(url, true).c_str());
}

}  // namespace desktop
