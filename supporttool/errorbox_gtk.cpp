#include "supporttool/errorbox.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "platform/messagebox.h"
#include "supporttool/resources.h"

namespace supporttool {

void showErrorBox(const quoraxlib::tstring& text) {
    const std::string message = quoraxlib::toNarrow(text, true);
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return;
    GtkWidget* box =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
    desktop::setMessageBoxTitle(box, quoraxlib::toNarrow(kToolTitle, true));
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

}  // namespace supporttool
