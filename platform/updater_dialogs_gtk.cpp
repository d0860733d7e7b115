#include "platform/updater_dialogs.h"

#include <gtk/gtk.h>

#include "platform/mainwindow.h"
#include "platform/messagebox.h"
#include "platform/opener.h"
#include "quoraxlib/text.h"

namespace desktop {

namespace {

enum Response { kDownload = 1, kCloseAndDownload = 2 };

struct OpenDialog {
    GtkWidget* widget = nullptr;
    std::function<void(UpdateChoice)> choice;
};

OpenDialog openDialog;  // UI thread

std::string utf8(const std::wstring& text) {
    return quoraxlib::toNarrow(text, true);
}

void onResponse(GtkDialog* dialog, gint response, gpointer) {
    std::function<void(UpdateChoice)> choice = std::move(openDialog.choice);
    openDialog = OpenDialog();
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (!choice)
        return;
    if (response == kDownload)
        choice(UpdateChoice::Download);
    else if (response == kCloseAndDownload)
        choice(UpdateChoice::CloseAndDownload);
    else
        choice(UpdateChoice::Later);
}

// The dialog also goes with the main window.
void onDestroy(GtkWidget* widget, gpointer) {
    if (openDialog.widget == widget)
        openDialog = OpenDialog();
}

// The release notes are opened like every other outside address, never by the toolkit itself.
gboolean onActivateLink(GtkLinkButton* button, gpointer) {
    shellOpenUrl(quoraxlib::toWide(gtk_link_button_get_uri(button), true));
    return TRUE;
}

GtkWidget* newDialog(const std::wstring& appName, GtkMessageType type, const std::string& primary,
                     const std::string& secondary) {
    closeUpdaterDialog();
    GtkWindow* parent = static_cast<GtkWindow*>(getMainWindow());
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s", primary.c_str());
    setMessageBoxTitle(dialog, utf8(appName));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(onDestroy), nullptr);
    openDialog.widget = dialog;
    return dialog;
}

void show(GtkWidget* dialog) {
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void showUpToDateDialog(const std::wstring& appName, const std::wstring& appVersion) {
    GtkWidget* dialog =
        newDialog(appName, GTK_MESSAGE_INFO, "You're up to date!",
                  utf8(appName) + " " + utf8(appVersion) + " is currently the newest version available.");
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Close", GTK_RESPONSE_CLOSE);
    show(dialog);
}

void showUpdateErrorDialog(const std::wstring& appName, const std::string& reason) {
    GtkWidget* dialog = newDialog(appName, GTK_MESSAGE_ERROR, utf8(appName) + " could not check for updates.",
                                  reason + " Please try again later.");
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Close", GTK_RESPONSE_CLOSE);
    show(dialog);
}

void showNewerVersionDialog(const std::wstring& appName, const std::wstring& appVersion, const AppcastItem& item,
                            bool closeOffered, std::function<void(UpdateChoice)> choice) {
    const std::string name = utf8(appName);
    const bool downloadable = !item.downloadUrl.empty();
    std::string text = name + " " + item.displayVersion + " is now available; you have " + utf8(appVersion) + ".";
    if (downloadable)
        text += " Would you like to download it now?";
    GtkWidget* dialog = newDialog(appName, GTK_MESSAGE_INFO, "A new version of " + name + " is available!", text);
    openDialog.choice = std::move(choice);
    if (!item.releaseNotesUrl.empty()) {
        GtkWidget* notes = gtk_link_button_new_with_label(item.releaseNotesUrl.c_str(), "Release notes");
        g_signal_connect(notes, "activate-link", G_CALLBACK(onActivateLink), nullptr);
        gtk_widget_set_halign(notes, GTK_ALIGN_START);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_box_pack_start(GTK_BOX(area), notes, FALSE, FALSE, 0);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), downloadable ? "_Later" : "_Close", GTK_RESPONSE_CLOSE);
    if (downloadable) {
        if (closeOffered)
            gtk_dialog_add_button(GTK_DIALOG(dialog), ("_Close " + name + " and download").c_str(), kCloseAndDownload);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "_Download", kDownload);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), kDownload);
    }
    show(dialog);
}

void closeUpdaterDialog() {
    if (!openDialog.widget)
        return;
    GtkWidget* widget = openDialog.widget;
    openDialog = OpenDialog();
    gtk_widget_destroy(widget);
}

}  // namespace desktop
