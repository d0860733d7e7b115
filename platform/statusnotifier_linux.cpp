#include "platform/statusnotifier_linux.h"

#include "platform/appicon.h"
#include "quoraxlib/gobject_ptr_glib.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

namespace desktop {

using quoraxlib::GObjectPtr;
using quoraxlib::GVariantPtr;

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr gint kCallTimeoutMs = 2000;

constexpr const char* kItemXml =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='WindowId' type='i' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='IconThemePath' type='s' access='read'/>"
    "  <property name='OverlayIconName' type='s' access='read'/>"
    "  <property name='AttentionIconName' type='s' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <property name='Menu' type='o' access='read'/>"
    "  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' "
    "direction='in'/></method>"
    "  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' "
    "direction='in'/></method>"
    "  <method name='ProvideXdgActivationToken'><arg name='token' type='s' direction='in'/></method>"
    "  <method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' "
    "direction='in'/></method>"
    "  <signal name='NewTitle'/>"
    "  <signal name='NewIcon'/>"
    "  <signal name='NewToolTip'/>"
    "  <signal name='NewStatus'><arg name='status' type='s'/></signal>"
    " </interface>"
    "</node>";

std::atomic<int> itemCounter{0};

GVariantPtr callSync(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                     const char* method, GVariant* parameters, const GVariantType* replyType) {
    return GVariantPtr(g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, replyType,
                                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr));
}

GVariant* emptyPixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

struct StatusNotifierItem::State {
    GObjectPtr<GDBusConnection> bus;
    std::string name;
    std::string tip;
    std::string iconName;
    std::function<void(const std::string&)> onActivate;
    std::string activationToken;  // from the host, for the next Activate only
    guint registration = 0;
    guint watch = 0;
    bool ownsName = false;
    bool watcherReported = false;  // the watch's first report is the watcher we registered with

    // A host on Wayland gives the item a token just before Activate, so the window may come to
    // the front.
    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* state = static_cast<State*>(self);
        if (g_strcmp0(method, "ProvideXdgActivationToken") == 0) {
            const gchar* token = nullptr;
            g_variant_get(parameters, "(&s)", &token);
            state->activationToken = token;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (g_strcmp0(method, "Activate") == 0) {
            const std::string token = std::move(state->activationToken);
            state->activationToken.clear();
            if (state->onActivate)
                state->onActivate(token);
        }
    }

    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError**, gpointer self) {
        auto* state = static_cast<State*>(self);
        const std::string p = property;
        if (p == "Category")
            return g_variant_new_string("Communications");
        if (p == "Id")
            return g_variant_new_string("pavo");
        if (p == "Title")
            return g_variant_new_string(state->tip.c_str());
        if (p == "Status")
            return g_variant_new_string("Active");
        if (p == "WindowId")
            return g_variant_new_int32(0);
        if (p == "IconName")
            return g_variant_new_string(state->iconName.c_str());
        // A build tree's icon is in no theme the host searches.
        if (p == "IconThemePath")
            return g_variant_new_string(appIconThemePath().c_str());
        if (p == "IconPixmap")
            return emptyPixmaps();
        if (p == "OverlayIconName" || p == "AttentionIconName")
            return g_variant_new_string("");
        if (p == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", state->iconName.c_str(), emptyPixmaps(), state->tip.c_str(), "");
        if (p == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (p == "Menu")
            return g_variant_new_object_path("/NO_DBUSMENU");
        return nullptr;
    }

    bool registerWithWatcher() {
        return bool(callSync(bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                             g_variant_new("(s)", name.c_str()), nullptr));
    }

    // A panel that restarts brings a new watcher, which knows nothing of us.
    static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        if (state->watcherReported)
            state->registerWithWatcher();
        state->watcherReported = true;
    }
};

StatusNotifierItem::StatusNotifierItem() = default;

StatusNotifierItem::~StatusNotifierItem() {
    stop();
}

bool StatusNotifierItem::start(const std::string& tip, const std::string& iconName,
                               std::function<void(const std::string&)> onActivate) {
    stop();
    auto state = std::make_unique<State>();
    state->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!state->bus)
        return false;
    GVariantPtr hasWatcher =
        callSync(state->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"));
    gboolean present = FALSE;
    if (hasWatcher)
        g_variant_get(hasWatcher.get(), "(b)", &present);
    if (!present)
        return false;

    state->tip = tip;
    state->iconName = iconName;
    state->onActivate = std::move(onActivate);
    state->name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++itemCounter);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static const GDBusInterfaceVTable vtable = {State::onMethodCall, State::onGetProperty, nullptr, {}};
    state->registration = g_dbus_connection_register_object(state->bus.get(), kItemPath, node->interfaces[0], &vtable,
                                                            state.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (!state->registration)
        return false;
    state_ = std::move(state);

    // DO_NOT_QUEUE: another holder of our name would be a bug, not something to wait for.
    GVariantPtr owner =
        callSync(state_->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "RequestName", g_variant_new("(su)", state_->name.c_str(), 4u), G_VARIANT_TYPE("(u)"));
    guint32 reply = 0;
    if (owner)
        g_variant_get(owner.get(), "(u)", &reply);
    state_->ownsName = reply == 1;
    if (!state_->ownsName || !state_->registerWithWatcher()) {
        stop();
        return false;
    }
    state_->watch = g_bus_watch_name_on_connection(state_->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   State::onWatcherAppeared, nullptr, state_.get(), nullptr);
    return true;
}

void StatusNotifierItem::stop() {
    if (!state_)
        return;
    if (state_->watch)
        g_bus_unwatch_name(state_->watch);
    if (state_->ownsName)
        callSync(state_->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "ReleaseName", g_variant_new("(s)", state_->name.c_str()), nullptr);
    if (state_->registration)
        g_dbus_connection_unregister_object(state_->bus.get(), state_->registration);
    state_.reset();
}

const std::string& StatusNotifierItem::busName() const {
    static const std::string none;
    return state_ ? state_->name : none;
}

}  // namespace desktop
