#include "platform/trayicon.h"

#include "platform/statusnotifier_linux.h"
#include "platform/windowsystem.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>

namespace desktop {
namespace {

// GtkStatusIcon only shows where an XEmbed tray manager owns the screen's tray selection.
bool xembedTrayPresent() {
#ifdef GDK_WINDOWING_X11
    if (!windowSystemIsX11())
        return false;
    Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, selection.c_str(), False)) != None;
#else
    return false;
#endif
}

}  // namespace

struct TrayIcon::PlatformData {
    StatusNotifierItem item;
    bool itemShown = false;
    GtkStatusIcon* statusIcon = nullptr;
    ActivateCallback onActivate;

    static void onStatusIconActivate(GtkStatusIcon*, gpointer self) {
        auto* data = static_cast<PlatformData*>(self);
        if (data->onActivate)
            data->onActivate({});
    }
};

TrayIcon::TrayIcon() : data_(std::make_unique<PlatformData>()) {}

TrayIcon::~TrayIcon() {
    remove();
}

bool TrayIcon::add(const quoraxlib::tstring& tip, const std::string& iconName, ActivateCallback onActivate) {
    remove();
    const std::string narrowTip = quoraxlib::toNarrow(tip, true);
    data_->onActivate = std::move(onActivate);
    if (data_->item.start(narrowTip, iconName, [data = data_.get()](const std::string& token) {
            if (data->onActivate)
                data->onActivate(token);
        })) {
        data_->itemShown = true;
        return true;
    }
    if (!xembedTrayPresent())
        return false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    data_->statusIcon = gtk_status_icon_new_from_icon_name(iconName.c_str());
    gtk_status_icon_set_tooltip_text(data_->statusIcon, narrowTip.c_str());
    gtk_status_icon_set_title(data_->statusIcon, narrowTip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(data_->statusIcon, "activate", G_CALLBACK(PlatformData::onStatusIconActivate), data_.get());
    return true;
}

bool TrayIcon::remove() {
    bool removed = false;
    if (data_->itemShown) {
        data_->item.stop();
        data_->itemShown = false;
        removed = true;
    }
    if (data_->statusIcon) {
        g_signal_handlers_disconnect_by_data(data_->statusIcon, data_.get());
        g_object_unref(data_->statusIcon);
        data_->statusIcon = nullptr;
        removed = true;
    }
    return removed;
}

bool TrayIcon::isShown() const {
    return data_->itemShown || data_->statusIcon;
}

}  // namespace desktop
