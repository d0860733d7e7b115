#include "platform/mailclient.h"

#include "platform/desktopentry.h"
#include "quoraxlib/gobject_ptr_glib.h"
#include "quoraxlib/log.h"

#include <gio/gio.h>

#include <cerrno>
#include <string>

namespace desktop {

using quoraxlib::GCharPtr;
using quoraxlib::GErrorOut;

namespace {

// Reads a file that may be missing (empty text then); false on any other failure.
bool readOptionalFile(const std::string& path, std::string& text, long& error) {
    gchar* contents = nullptr;
    gsize length = 0;
    GErrorOut gerror;
    if (g_file_get_contents(path.c_str(), &contents, &length, gerror.out())) {
        text.assign(contents, length);
        g_free(contents);
        return true;
    }
    if (g_error_matches(gerror.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
        text.clear();
        return true;
    }
    error = gerror.code();
    return false;
}

bool writeFile(const std::string& path, const std::string& text, long& error) {
    GCharPtr directory(g_path_get_dirname(path.c_str()));
    if (g_mkdir_with_parents(directory.get(), 0700) != 0) {
        error = errno;
        return false;
    }
    GErrorOut gerror;
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), gerror.out())) {
        error = gerror.code();
        return false;
    }
    return true;
}

// Our own entry, (re)written when it does not run this program.
bool installLocalEntry(const std::string& executable, long& error) {
    GCharPtr path(g_build_filename(g_get_user_data_dir(), "applications", kLocalDesktopEntryId, nullptr));
    std::string current;
    long readError = 0;
    if (readOptionalFile(path.get(), current, readError) && desktopEntryRuns(current, executable))
        return true;
    if (!writeFile(path.get(), buildDesktopEntry(executable), error))
        return false;
    forgetDesktopEntryLookup();
    return true;
}

}  // namespace

bool setAsDefaultMailClient() {
    GCharPtr mimeappsPath(g_build_filename(g_get_user_config_dir(), "mimeapps.list", nullptr));
    std::string mimeapps;
    long error = 0;
    if (!readOptionalFile(mimeappsPath.get(), mimeapps, error)) {
        QLOG(L"Unable to open mailto registry key, error %ld", error);
        return false;
    }

    const std::string executable = executablePath();
    if (executable.empty()) {
        QLOG(L"Unable to determine path to the Pavo executable.");
        return false;
    }

    std::string id = findDesktopEntryFor(executable);
    if (id.empty() || id == kLocalDesktopEntryId) {
        if (!installLocalEntry(executable, error)) {
            QLOG(L"Unable to set registry value for mailto, error %ld", error);
            return false;
        }
        id = kLocalDesktopEntryId;
    }

    std::string updated;
    if (!updateMimeapps(mimeapps, id, updated)) {
        QLOG(L"Unable to open mailto registry key, error %ld", static_cast<long>(EINVAL));
        return false;
    }
    if (updated != mimeapps && !writeFile(mimeappsPath.get(), updated, error)) {
        QLOG(L"Unable to set registry value for mailto, error %ld", error);
        return false;
    }
    return true;
}

}  // namespace desktop
