#include "platform/messagebox.h"

#include <gtk/gtk.h>

namespace desktop {

void setMessageBoxTitle(void* box, const std::string& title) {
    GtkWidget* widget = GTK_WIDGET(box);
    gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
    atk_object_set_name(gtk_widget_get_accessible(widget), title.c_str());
}

}  // namespace desktop
