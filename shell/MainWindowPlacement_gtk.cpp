#include "shell/MainWindowPlacement.h"

#include <gtk/gtk.h>

#include <vector>

#include "platform/windowsystem.h"
#include "quoraxlib/log.h"

namespace shell {

namespace {

constexpr char kStateKey[] = "pavo-placement";

struct PlacementState {
    WindowRect normal;
    bool known = false;
    bool maximized = false;
    bool iconified = false;
};

// Where a program may neither read nor set its position (Wayland), only size and state count.
bool positionsWork() {
    return desktop::windowSystemIsX11();
}

PlacementState* stateOf(GtkWindow* window) {
    return static_cast<PlacementState*>(g_object_get_data(G_OBJECT(window), kStateKey));
}

// Where the position cannot be read, the origin known before (saved on X11) stays, so a Wayland
// session does not move the next X11 session's window to the corner.
WindowRect currentRect(GtkWindow* window, const PlacementState* state) {
    int x = 0, y = 0, width = 0, height = 0;
    if (positionsWork()) {
        gtk_window_get_position(window, &x, &y);
    } else if (state && state->known) {
        x = state->normal.left;
        y = state->normal.top;
    }
    gtk_window_get_size(window, &width, &height);
    return {x, y, x + width, y + height};
}

// The window's own state counts too: on Wayland the maximised size's configure comes before the
// state event, and would otherwise become the normal size.
gboolean onConfigure(GtkWidget* widget, GdkEvent*, gpointer) {
    PlacementState* state = stateOf(GTK_WINDOW(widget));
    GdkWindow* shown = gtk_widget_get_window(widget);
    const GdkWindowState now = shown ? gdk_window_get_state(shown) : GdkWindowState(0);
    const bool notNormal =
        now & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED);
    if (state && !state->maximized && !state->iconified && !notNormal) {
        state->normal = currentRect(GTK_WINDOW(widget), state);
        state->known = true;
    }
    return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* state = static_cast<PlacementState*>(data);
    state->maximized = event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    state->iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    return FALSE;
}

std::vector<WindowRect> monitorWorkAreas() {
    std::vector<WindowRect> areas;
    GdkDisplay* display = gdk_display_get_default();
    const int count = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        areas.push_back({area.x, area.y, area.x + area.width, area.y + area.height});
    }
    return areas;
}

}  // namespace

void AppTrackWindowPlacement(void* window) {
    auto* state = new PlacementState;
    g_object_set_data_full(G_OBJECT(window), kStateKey, state,
                           [](gpointer data) { delete static_cast<PlacementState*>(data); });
    g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), state);
}

void AppApplyWindowPlacement(void* window, const WindowPlacement& placement) {
    GtkWindow* gtkWindow = GTK_WINDOW(window);
    if (placement.normal.width() > 0 && placement.normal.height() > 0) {
        // Without positions (Wayland) the compositor places the window: only its size counts.
        const WindowRect rect = positionsWork() ? keepOnScreen(placement.normal, monitorWorkAreas()) : placement.normal;
        if (!(rect == placement.normal))
            QLOG(L"The saved window position %d %d %d %d is on no monitor; using %d %d %d %d.", placement.normal.left,
                 placement.normal.top, placement.normal.right, placement.normal.bottom, rect.left, rect.top, rect.right,
                 rect.bottom);
        gtk_window_set_default_size(gtkWindow, rect.width(), rect.height());
        if (positionsWork())
            gtk_window_move(gtkWindow, rect.left, rect.top);
        if (PlacementState* state = stateOf(gtkWindow)) {
            state->normal = rect;
            state->known = true;
        }
    }
    if (placement.showCommand == kShowMaximized)
        gtk_window_maximize(gtkWindow);
}

WindowPlacement AppGetWindowPlacement(void* window) {
    GtkWindow* gtkWindow = GTK_WINDOW(window);
    WindowPlacement placement;
    const PlacementState* state = stateOf(gtkWindow);
    placement.normal = state && state->known ? state->normal : currentRect(gtkWindow, state);
    if (state && state->maximized)
        placement.showCommand = kShowMaximized;
    else if (state && state->iconified)
        placement.showCommand = kShowMinimized;
    return placement;
}

std::optional<WindowRect> AppGetWindowScreenRect(void* window) {
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdkWindow || !positionsWork())
        return std::nullopt;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdkWindow, &frame);
    return WindowRect{frame.x, frame.y, frame.x + frame.width, frame.y + frame.height};
}

}  // namespace shell
