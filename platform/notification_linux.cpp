#include "platform/notification.h"

#include "platform/desktopentry.h"
#include "quoraxlib/gobject_ptr_glib.h"

#include <libnotify/notify.h>

namespace win {

using quoraxlib::GObjectPtr;

void showTrayNotification(const quoraxlib::tstring& title, const quoraxlib::tstring& text) {
    if (!notify_is_initted() && !notify_init("Pavo"))
        return;
    const std::string summary = quoraxlib::toNarrow(cutBalloonText(title, kBalloonTitleLength), true);
    const std::string body = quoraxlib::toNarrow(cutBalloonText(text, kBalloonTextLength), true);
    GObjectPtr<NotifyNotification> notification(
        notify_notification_new(summary.c_str(), body.c_str(), "dialog-information"));
    const std::string entry = desktopEntryName(desktopEntryId());
    notify_notification_set_hint(notification.get(), "desktop-entry", g_variant_new_string(entry.c_str()));
    notify_notification_show(notification.get(), nullptr);
}

}  // namespace win
