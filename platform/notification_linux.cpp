#include "platform/notification.h"

#include "platform/desktopentry.h"
#include "quoraxlib/gobject_ptr_glib.h"

#include <libnotify/notify.h>

namespace desktop {

using quoraxlib::GObjectPtr;

namespace {

std::function<void(const std::string&)> activation;  // UI thread only

void onDefaultAction(NotifyNotification* notification, char*, gpointer) {
    const char* token = notify_notification_get_activation_token(notification);
    if (activation)
        activation(token ? token : "");
}

// The action's callback needs the notification until the daemon says it is gone.
void onClosed(NotifyNotification* notification, gpointer) {
    g_object_unref(notification);
}

// A daemon reads the body as markup only when its capabilities say so.
bool readsBodyMarkup() {
    GList* capabilities = notify_get_server_caps();
    bool markup = false;
    for (GList* item = capabilities; item; item = item->next)
        markup = markup || g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0;
    g_list_free_full(capabilities, g_free);
    return markup;
}

}  // namespace

void setNotificationActivation(std::function<void(const std::string& activationToken)> onActivate) {
    activation = std::move(onActivate);
}

bool showTrayNotification(const quoraxlib::tstring& title, const quoraxlib::tstring& text, std::string* failure) {
    if (!notify_is_initted() && !notify_init("Pavo")) {
        if (failure)
            *failure = "the notification library could not be started";
        return false;
    }
    const std::string summary = quoraxlib::toNarrow(cutBalloonText(title, kBalloonTitleLength), true);
    const quoraxlib::tstring cut = cutBalloonText(text, kBalloonTextLength);
    const std::string body = quoraxlib::toNarrow(readsBodyMarkup() ? escapeBodyMarkup(cut) : cut, true);
    GObjectPtr<NotifyNotification> notification(
        notify_notification_new(summary.c_str(), body.c_str(), "dialog-information"));
    const std::string entry = desktopEntryName(desktopEntryId());
    notify_notification_set_hint(notification.get(), "desktop-entry", g_variant_new_string(entry.c_str()));
    if (activation)
        notify_notification_add_action(notification.get(), "default", "Show Pavo", onDefaultAction, nullptr, nullptr);
    quoraxlib::GErrorOut error;
    if (!notify_notification_show(notification.get(), error.out())) {
        if (failure)
            *failure = error.message();
        return false;
    }
    if (activation)
        g_signal_connect(notification.release(), "closed", G_CALLBACK(onClosed), nullptr);
    return true;
}

}  // namespace desktop
