// GTK's accessibility bridge asks the screen reader about each key with a loop of its own that
// serves nothing else for up to half a second. In that time the window does not answer the web
// process, which waits on the window when the reader asks the page where an element is, while
// the reader waits on the page: every key costs the whole half second, keys pile up, and those
// the reader would have taken reach the page. Here the question is asked without waiting: keys
// wait in order for their answers while the window goes on serving the page.
#include "engine/webkit/reader_keys.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <gtk/gtk.h>

#include <deque>

namespace engine::webkit {

namespace {

// An answer later than this lets the key through, as the bridge does after its half second.
constexpr int kAnswerLimitMs = 1500;

struct KeyQueue {
    DBusConnection* bus = nullptr;
    std::deque<GdkEvent*> keys;  // the first is being asked about
};

KeyQueue* queue = nullptr;

bool isKey(const GdkEvent* event) {
    return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

// The text the bridge gives the reader for a key: what it types, else the key's name.
const char* keyString(const GdkEventKey& key) {
    if (key.string && key.string[0] &&
        ((key.state & GDK_CONTROL_MASK) || g_unichar_isgraph(g_utf8_get_char(key.string))))
        return key.string;
    const char* name = gdk_keyval_name(key.keyval);
    return name ? name : "";
}

DBusMessage* question(const GdkEventKey& key) {
    DBusMessage* message =
        dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry/deviceeventcontroller",
                                     "org.a11y.atspi.DeviceEventController", "NotifyListenersSync");
    if (!message)
        return nullptr;
    const char* text = keyString(key);
    const gunichar first = g_utf8_get_char_validated(text, -1);
    dbus_uint32_t type = key.type == GDK_KEY_PRESS ? ATSPI_KEY_PRESSED_EVENT : ATSPI_KEY_RELEASED_EVENT;
    dbus_int32_t id = static_cast<dbus_int32_t>(key.keyval);
    dbus_int16_t code = static_cast<dbus_int16_t>(key.hardware_keycode);
    dbus_int16_t modifiers = static_cast<dbus_int16_t>(key.state & 0xFFFF);
    dbus_int32_t time = static_cast<dbus_int32_t>(key.time);
    dbus_bool_t isText = first != static_cast<gunichar>(-1) && first != static_cast<gunichar>(-2) && first > 0 &&
                         g_unichar_isprint(first);
    DBusMessageIter iter;
    DBusMessageIter fields;
    dbus_message_iter_init_append(message, &iter);
    if (!dbus_message_iter_open_container(&iter, DBUS_TYPE_STRUCT, nullptr, &fields) ||
        !dbus_message_iter_append_basic(&fields, DBUS_TYPE_UINT32, &type) ||
        !dbus_message_iter_append_basic(&fields, DBUS_TYPE_INT32, &id) ||
        !dbus_message_iter_append_basic(&fields, DBUS_TYPE_INT16, &code) ||
        !dbus_message_iter_append_basic(&fields, DBUS_TYPE_INT16, &modifiers) ||
        !dbus_message_iter_append_basic(&fields, DBUS_TYPE_INT32, &time) ||
        !dbus_message_iter_append_basic(&fields, DBUS_TYPE_STRING, &text) ||
        !dbus_message_iter_append_basic(&fields, DBUS_TYPE_BOOLEAN, &isText) ||
        !dbus_message_iter_close_container(&iter, &fields)) {
        dbus_message_unref(message);
        return nullptr;
    }
    return message;
}

// As gtk_main_do_event hands a key on, without its key snoopers (the bridge's is one): to the
// widget holding a grab of the event's window group unless the event's widget is within it.
void handOn(GdkEvent* event) {
    GtkWidget* widget = gtk_get_event_widget(event);
    if (!widget)
        return;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GtkWindowGroup* group = GTK_IS_WINDOW(top) ? gtk_window_get_group(GTK_WINDOW(top)) : nullptr;
    GtkWidget* target = nullptr;
    if (group) {
        if (GdkDevice* device = gdk_event_get_device(event))
            target = gtk_window_group_get_current_device_grab(group, device);
        if (!target)
            target = gtk_window_group_get_current_grab(group);
    }
    if (!target || (gtk_widget_is_sensitive(widget) && gtk_widget_is_ancestor(widget, target)))
        target = widget;
    GtkWidget* window = gtk_widget_get_toplevel(target);
    if (GTK_IS_WINDOW(window))
        gtk_window_set_focus_visible(GTK_WINDOW(window), TRUE);
    gtk_propagate_event(target, event);
}

// Handed on from a source of its own, not from the bus's dispatch: a key may start a nested loop (a
// modal dialog), in which the bus must go on answering, the next keys' answers among them.
gboolean handOnLater(gpointer data) {
    auto* key = static_cast<GdkEvent*>(data);
    handOn(key);
    gdk_event_free(key);
    return G_SOURCE_REMOVE;
}

void passFirst() {
    GdkEvent* key = queue->keys.front();
    queue->keys.pop_front();
    g_idle_add_full(G_PRIORITY_DEFAULT, handOnLater, key, nullptr);
}

void askAboutFirst();

void answered(DBusPendingCall* pending, void*) {
    dbus_bool_t taken = FALSE;
    if (DBusMessage* reply = dbus_pending_call_steal_reply(pending)) {
        if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
            !dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &taken, DBUS_TYPE_INVALID))
            taken = FALSE;
        dbus_message_unref(reply);
    }
    dbus_pending_call_unref(pending);
    if (taken) {
        gdk_event_free(queue->keys.front());
        queue->keys.pop_front();
    } else {
        passFirst();
    }
    askAboutFirst();
}

// Asks about the first waiting key; keys that cannot be asked about go on at once.
void askAboutFirst() {
    while (!queue->keys.empty()) {
        DBusMessage* message = question(queue->keys.front()->key);
        DBusPendingCall* pending = nullptr;
        const bool sent = message && dbus_connection_get_is_connected(queue->bus) &&
                          dbus_connection_send_with_reply(queue->bus, message, &pending, kAnswerLimitMs) && pending;
        if (message)
            dbus_message_unref(message);
        if (sent) {
            dbus_pending_call_set_notify(pending, answered, nullptr, nullptr);
            return;
        }
        passFirst();
    }
}

void onEvent(GdkEvent* event, gpointer) {
    if (!isKey(event)) {
        gtk_main_do_event(event);
        return;
    }
    queue->keys.push_back(gdk_event_copy(event));
    if (queue->keys.size() == 1)
        askAboutFirst();
}

}  // namespace

void askScreenReaderBeforeKeys() {
    if (queue || g_getenv("NO_AT_BRIDGE"))
        return;
    // The bridge's own connection to the accessibility bus, once it is up; none, no bridge.
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus || !dbus_bus_get_unique_name(bus))
        return;
    atspi_dbus_connection_setup_with_g_main(bus, nullptr);
    queue = new KeyQueue{bus, {}};
    gdk_event_handler_set(onEvent, nullptr, nullptr);
}

}  // namespace engine::webkit
