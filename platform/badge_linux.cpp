// The launcher-entry protocol: a broadcast "Update" signal with the application's desktop id
// and the count; docks and KDE's task manager listen for it.
#include "platform/badge.h"

#include "platform/desktopentry.h"
#include "quoraxlib/gobject_ptr_glib.h"
#include "quoraxlib/log.h"

#include <gio/gio.h>

#include <string>

namespace desktop {

using quoraxlib::GErrorOut;
using quoraxlib::GObjectPtr;

void setBadgeNumber(int number) {
    GErrorOut error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        QLOG(L"Failed to create TaskbarList, error 0x%x.", static_cast<unsigned>(error.code()));
        return;
    }
    const std::string uri = "application://" + desktopEntryId();
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(number));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(number != 0));
    if (!g_dbus_connection_emit_signal(bus.get(), nullptr, "/com/quorax/Pavo/LauncherEntry",
                                       "com.canonical.Unity.LauncherEntry", "Update",
                                       g_variant_new("(sa{sv})", uri.c_str(), &properties), error.out()) ||
        !g_dbus_connection_flush_sync(bus.get(), nullptr, error.out())) {
        QLOG(L"IID_TaskbarList3::SetOverlayIcon failed, error 0x%x", static_cast<unsigned>(error.code()));
    }
}

}  // namespace desktop
