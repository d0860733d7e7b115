/*
 * The baseline of the footprint benchmark: a GTK window with one WebKitWebView loading a page from
 * a file, nothing else. The page's console goes to standard output; window.close() ends it.
 *
 *     bare_webkit_window FILE [default|always|never]   (hardware acceleration policy)
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void onClose(WebKitWebView *view, gpointer data) {
    (void)view;
    (void)data;
    gtk_main_quit();
}

int main(int argc, char **argv) {
    if (argc < 2) {
        g_printerr("usage: %s FILE [default|always|never]\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitSettings *settings = webkit_settings_new();
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (argc > 2 && strcmp(argv[2], "always") == 0)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    else if (argc > 2 && strcmp(argv[2], "never") == 0)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    GtkWidget *view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "close", G_CALLBACK(onClose), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GFile *file = g_file_new_for_commandline_arg(argv[1]);
    char *uri = g_file_get_uri(file);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    g_object_unref(file);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
