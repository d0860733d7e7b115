// The dialogs on GtkFileChooserNative, which goes through the desktop portal where one runs.
#include "platform/dialogs.h"

#include "platform/mainwindow.h"
#include "platform/messagebox.h"
#include "quoraxlib/gobject_ptr_glib.h"
#include "quoraxlib/log.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace desktop {

using quoraxlib::GCharPtr;
using quoraxlib::GObjectPtr;

namespace {

using quoraxlib::tstring;

GtkWindow* owner() {
    return static_cast<GtkWindow*>(getMainWindow());
}

// The folder of the last choice, for the next dialog; UI thread only.
std::string lastFolder;

// A dialog starts in the folder last chosen from, else the user's home (never the working
// directory, which is whatever the program was started from).
void startInFolder(GtkFileChooser* chooser) {
    const std::string folder = !lastFolder.empty() && g_file_test(lastFolder.c_str(), G_FILE_TEST_IS_DIR)
                                   ? lastFolder
                                   : std::string(g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
}

void rememberFolder(const std::vector<tstring>& paths, bool pathsAreFolders) {
    if (paths.empty())
        return;
    const std::string chosen = quoraxlib::toNarrow(paths.front(), true);
    if (pathsAreFolders) {
        lastFolder = chosen;
        return;
    }
    GCharPtr folder(g_path_get_dirname(chosen.c_str()));
    lastFolder = folder.get();
}

GObjectPtr<GtkFileChooserNative> newChooser(const tstring& title, GtkFileChooserAction action) {
    const std::string narrowTitle = quoraxlib::toNarrow(title, true);
    return GObjectPtr<GtkFileChooserNative>(
        gtk_file_chooser_native_new(title.empty() ? nullptr : narrowTitle.c_str(), owner(), action, nullptr, nullptr));
}

// Runs the dialog; true when the user chose. A response that is neither a choice nor a plain
// cancel is logged with `errorFormat` when there is one.
bool run(GtkFileChooserNative* chooser, const wchar_t* errorFormat) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    if (response == GTK_RESPONSE_ACCEPT)
        return true;
    if (errorFormat && response != GTK_RESPONSE_CANCEL && response != GTK_RESPONSE_DELETE_EVENT)
        QLOG(errorFormat, response);
    return false;
}

std::vector<tstring> chosenPaths(GtkFileChooser* chooser) {
    std::vector<tstring> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = names; it; it = it->next)
        paths.push_back(quoraxlib::toWide(static_cast<const char*>(it->data), true));
    g_slist_free_full(names, g_free);
    return paths;
}

bool confirmReplace(const std::string& path) {
    GCharPtr name(g_path_get_basename(path.c_str()));
    GtkWidget* dialog =
        gtk_message_dialog_new(owner(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                               "A file named \"%s\" already exists. Do you want to replace it?", name.get());
    setMessageBoxTitle(dialog, "Pavo");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_ACCEPT;
}

}  // namespace

DialogResult showOpenDialog(const tstring& title) {
    DialogResult result;
    auto chooser = newChooser(title, GTK_FILE_CHOOSER_ACTION_OPEN);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser.get()), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser.get()), TRUE);
    startInFolder(GTK_FILE_CHOOSER(chooser.get()));
    if (!run(chooser.get(), L"GetOpenFileName returned error: %d"))
        return result;
    QLOG(L"Done.");
    const std::vector<tstring> chosen = chosenPaths(GTK_FILE_CHOOSER(chooser.get()));
    rememberFolder(chosen, false);
    result.chosen = parseOpenFilenameResults(chosen, true, result.paths);
    return result;
}

DialogResult showSaveDialog(const tstring& fileName, const tstring& title) {
    DialogResult result;
    const tstring extension = saveExtension(fileName);
    auto chooser = newChooser(title, GTK_FILE_CHOOSER_ACTION_SAVE);
    GtkFileChooser* fileChooser = GTK_FILE_CHOOSER(chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(fileChooser, TRUE);
    gtk_file_chooser_set_local_only(fileChooser, TRUE);
    startInFolder(fileChooser);
    bool first = true;
    for (const FileFilter& filter : saveDialogFilters(extension)) {
        GtkFileFilter* gtkFilter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtkFilter, quoraxlib::toNarrow(filter.description, true).c_str());
        gtk_file_filter_add_pattern(gtkFilter, quoraxlib::toNarrow(filter.pattern, true).c_str());
        gtk_file_chooser_add_filter(fileChooser, gtkFilter);
        if (first)
            gtk_file_chooser_set_filter(fileChooser, gtkFilter);
        first = false;
    }
    const tstring suggested = suggestedSaveName(fileName);
    if (!suggested.empty())
        gtk_file_chooser_set_current_name(fileChooser, quoraxlib::toNarrow(suggested, true).c_str());

    for (;;) {
        if (!run(chooser.get(), L"GetSaveFileName returned error: %d"))
            return result;
        std::vector<tstring> chosen = chosenPaths(fileChooser);
        if (chosen.size() == 1) {
            // The chooser confirmed the name as typed; a name we extend is confirmed here.
            const tstring extended = withDefaultExtension(chosen.front(), extension);
            const std::string narrow = quoraxlib::toNarrow(extended, true);
            if (extended != chosen.front() && g_file_test(narrow.c_str(), G_FILE_TEST_EXISTS) &&
                !confirmReplace(narrow)) {
                GCharPtr name(g_path_get_basename(narrow.c_str()));
                gtk_file_chooser_set_current_name(fileChooser, name.get());
                continue;
            }
            chosen.front() = extended;
        }
        rememberFolder(chosen, false);
        result.chosen = parseOpenFilenameResults(chosen, false, result.paths);
        return result;
    }
}

DialogResult showFolderDialog(const tstring& title) {
    DialogResult result;
    auto chooser = newChooser(title.empty() ? tstring(L"Save All") : title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser.get()), TRUE);
    startInFolder(GTK_FILE_CHOOSER(chooser.get()));
    if (!run(chooser.get(), nullptr))
        return result;
    GCharPtr folder(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser.get())));
    if (!folder)
        return result;
    result.chosen = true;
    result.paths.push_back(quoraxlib::toWide(folder.get(), true));
    rememberFolder(result.paths, true);
    return result;
}

}  // namespace desktop
