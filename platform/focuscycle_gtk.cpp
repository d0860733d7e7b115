#include "platform/focuscycle.h"

#include <gtk/gtk.h>

namespace desktop {

namespace {

// Per window: the direction of the Tab being pressed (1 forward, 2 back, null for no Tab), whether
// focus wrapped round the window's end for it, and whether the Tab is to be pressed again once
// the user's key comes up.
constexpr const char* kDirectionKey = "pavo-tab-direction";
constexpr const char* kWrappedKey = "pavo-tab-wrapped";
constexpr const char* kPendingKey = "pavo-tab-pending";
constexpr const char* kHeldKey = "pavo-tab-held";

void setData(GtkWidget* window, const char* key, gpointer value) {
    g_object_set_data(G_OBJECT(window), key, value);
}

gpointer data(GtkWidget* window, const char* key) {
    return g_object_get_data(G_OBJECT(window), key);
}

gboolean onKeyPress(GtkWidget* window, GdkEventKey* event, gpointer) {
    if (event->send_event)
        return FALSE;
    gpointer direction = nullptr;
    if (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab || event->keyval == GDK_KEY_ISO_Left_Tab)
        direction = GINT_TO_POINTER(event->state & GDK_SHIFT_MASK || event->keyval == GDK_KEY_ISO_Left_Tab ? 2 : 1);
    setData(window, kDirectionKey, direction);
    setData(window, kWrappedKey, nullptr);
    setData(window, kPendingKey, nullptr);
    setData(window, kHeldKey, direction);
    return FALSE;
}

// The same Tab once more, as the user's keyboard would send it, to the widget with the focus.
gboolean pressTabAgain(gpointer user) {
    GtkWidget* window = GTK_WIDGET(user);
    const int pending = GPOINTER_TO_INT(data(window, kPendingKey));
    const bool back = pending == 2;
    setData(window, kPendingKey, nullptr);
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkWindow* surface = gtk_widget_get_window(window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (pending && surface && seat && gtk_window_get_focus(GTK_WINDOW(window)) &&
        gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &count) &&
        count > 0) {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(surface));
        event->key.send_event = TRUE;
        event->key.time = gtk_get_current_event_time();
        event->key.state = back ? GDK_SHIFT_MASK : 0;
        event->key.keyval = back ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        gtk_main_do_event(event);
        event->type = GDK_KEY_RELEASE;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
    g_object_unref(window);
    return G_SOURCE_REMOVE;
}

// Past the end of the chain GTK leaves the window without focus and gives it straight back to
// the first widget, the web view, whose page then has no element focused: one more Tab would be
// needed to reach its first (or, going back, last) element. That Tab is pressed for the user
// once the key is up, once per press; sent while it is held, the page takes it as a second Tab.
void onSetFocus(GtkWindow* gtkWindow, GtkWidget* focus, gpointer) {
    GtkWidget* window = GTK_WIDGET(gtkWindow);
    const gpointer direction = data(window, kDirectionKey);
    if (!direction)
        return;
    if (!focus) {
        setData(window, kWrappedKey, direction);
    } else if (data(window, kWrappedKey)) {
        setData(window, kDirectionKey, nullptr);
        setData(window, kWrappedKey, nullptr);
        setData(window, kPendingKey, direction);
        // The page may pass the focus on only after the key has come up.
        if (!data(window, kHeldKey))
            g_idle_add(pressTabAgain, g_object_ref(window));
    }
}

gboolean onKeyRelease(GtkWidget* window, GdkEventKey* event, gpointer) {
    if (event->send_event)
        return FALSE;
    setData(window, kHeldKey, nullptr);
    if (data(window, kPendingKey))
        g_idle_add(pressTabAgain, g_object_ref(window));
    return FALSE;
}

}  // namespace

void cycleFocusWithin(void* window) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), nullptr);
    g_signal_connect(window, "key-release-event", G_CALLBACK(onKeyRelease), nullptr);
    g_signal_connect_after(window, "set-focus", G_CALLBACK(onSetFocus), nullptr);
}

}  // namespace desktop
