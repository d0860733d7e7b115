#include "shell/MainWindowDialogs.h"

#include <gtk/gtk.h>

#include "app/check_version.h"
#include "app/pavocore.h"
#include "platform/appicon.h"
#include "platform/messagebox.h"
#include "quoraxlib/text.h"
#include "shell/AppStartup.h"

namespace shell {

namespace {

std::string narrow(const std::wstring& text) {
    return quoraxlib::toNarrow(text, true);
}

GtkWidget* label(const std::string& text) {
    GtkWidget* widget = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
    gtk_label_set_selectable(GTK_LABEL(widget), TRUE);
    return widget;
}

GtkWidget* newDialog(void* owner, const char* title) {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    if (owner)
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(owner));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_position(GTK_WINDOW(dialog), owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    return dialog;
}

GtkWidget* content(GtkWidget* dialog) {
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 6);
    return area;
}

}  // namespace

std::wstring aboutVersionText() {
    return quoraxlib::formatString(L"Version %s (%s)", kApplicationVersion, kBuildVersion);
}

std::wstring aboutCoreDescriptorText(const std::wstring& descriptor) {
    return quoraxlib::formatString(L"core descriptor: %s", descriptor.c_str());
}

void AppRunAboutBox(void* owner) {
    GtkWidget* dialog = newDialog(owner, "About Pavo");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name(desktop::kAppIconName, GTK_ICON_SIZE_DIALOG), FALSE,
                       FALSE, 0);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    for (const std::string& line :
         {std::string("Pavo"), narrow(aboutVersionText()), narrow(aboutCoreDescriptorText(getCoreDescriptor())),
          std::string("Copyright \u00a9 Quorax. All rights reserved.")})
        gtk_box_pack_start(GTK_BOX(texts), label(line), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), texts, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(content(dialog)), row, TRUE, TRUE, 0);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_widget_show_all(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

int AppRunTroubleshootingDialog(void* owner) {
    GtkWidget* dialog = newDialog(owner, "Pavo Troubleshooting");
    gtk_box_pack_start(GTK_BOX(content(dialog)),
                       label("The buttons below perform troubleshooting actions.\n"
                             "Use them only if asked to do so by Pavo support."),
                       TRUE, TRUE, 0);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Zip Log Files", kTroubleshootingZipLogs);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Delete Pavo Data", kTroubleshootingDeleteData);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_widget_show_all(dialog);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == kTroubleshootingZipLogs || response == kTroubleshootingDeleteData ? response : kDialogCancel;
}

bool AppAskOkCancel(void* owner, const std::wstring& title, const std::wstring& text) {
    GtkWidget* box = gtk_message_dialog_new(static_cast<GtkWindow*>(owner), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_OK_CANCEL, "%s", narrow(text).c_str());
    desktop::setMessageBoxTitle(box, narrow(title));
    // Enter must not run what cannot be undone: Cancel is both the default and the focus.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL));
    const bool ok = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
    gtk_widget_destroy(box);
    return ok;
}

void AppShowErrorBox(void* owner, const std::wstring& title, const std::wstring& text) {
    GtkWidget* box = gtk_message_dialog_new(static_cast<GtkWindow*>(owner), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", narrow(text).c_str());
    desktop::setMessageBoxTitle(box, narrow(title));
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

}  // namespace shell
