#include "platform/mainwindow.h"

#include <gtk/gtk.h>

#include "platform/windowsystem.h"
#include "quoraxlib/log.h"

namespace desktop {
namespace {

// UI thread only.
GtkWindow* mainWindow = nullptr;
bool urgentUntilFocused = false;
guint pulseTimer = 0;
constexpr guint kPulseMilliseconds = 1000;

void clearAttention() {
    urgentUntilFocused = false;
    if (pulseTimer) {
        g_source_remove(pulseTimer);
        pulseTimer = 0;
    }
    if (mainWindow)
        gtk_window_set_urgency_hint(mainWindow, FALSE);
}

// Urgency lasts until the user comes to the window, as a taskbar flash does.
gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer) {
    clearAttention();
    return FALSE;
}

// GTK sets urgency on X11 only; Wayland's xdg-shell has no such request, so there the flash is
// nothing, said once.
bool urgencyExists() {
    if (windowSystemIsX11())
        return true;
    static bool said = false;
    if (!said) {
        QLOG(L"This desktop offers no urgency hint; the window is not flashed.");
        said = true;
    }
    return false;
}

void onWindowGone(gpointer, GObject*) {
    mainWindow = nullptr;
    clearAttention();
}

}  // namespace

void setMainWindow(NativeWindow window) {
    if (mainWindow) {
        clearAttention();
        g_signal_handlers_disconnect_by_func(mainWindow, reinterpret_cast<gpointer>(onFocusIn), nullptr);
        g_object_weak_unref(G_OBJECT(mainWindow), onWindowGone, nullptr);
    }
    mainWindow = static_cast<GtkWindow*>(window);
    if (!mainWindow)
        return;
    g_object_weak_ref(G_OBJECT(mainWindow), onWindowGone, nullptr);
    g_signal_connect(mainWindow, "focus-in-event", G_CALLBACK(onFocusIn), nullptr);
}

NativeWindow getMainWindow() {
    return mainWindow;
}

void flashMainWindow() {
    if (!mainWindow || gtk_window_is_active(mainWindow) || !urgencyExists())
        return;
    urgentUntilFocused = true;
    gtk_window_set_urgency_hint(mainWindow, TRUE);
}

void flashMainWindowOnce() {
    if (!mainWindow || gtk_window_is_active(mainWindow) || urgentUntilFocused || pulseTimer || !urgencyExists())
        return;
    gtk_window_set_urgency_hint(mainWindow, TRUE);
    pulseTimer = g_timeout_add(
        kPulseMilliseconds,
        [](gpointer) -> gboolean {
            pulseTimer = 0;
            if (mainWindow && !urgentUntilFocused)
                gtk_window_set_urgency_hint(mainWindow, FALSE);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

}  // namespace desktop
