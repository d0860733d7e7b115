// The tray balloon: a desktop notification titled and cut as a balloon would be.
#pragma once

#include "quoraxlib/text.h"

#include <cstddef>
#include <functional>
#include <string>

namespace desktop {

constexpr std::size_t kBalloonTitleLength = 63;
constexpr std::size_t kBalloonTextLength = 255;

// Shown through the desktop's notification daemon; nothing is logged (no daemon means no
// balloon). False, with the daemon's or the bus's reason in `failure`, when none was shown.
bool showTrayNotification(const quoraxlib::tstring& title, const quoraxlib::tstring& text,
                          std::string* failure = nullptr);

// What clicking a notification does (its default action), with the activation token the daemon
// gave for it (empty when it gave none). Notifications shown before this is set have no action.
// UI thread only.
void setNotificationActivation(std::function<void(const std::string& activationToken)> onActivate);

// At most `length` characters of `text`.
quoraxlib::tstring cutBalloonText(const quoraxlib::tstring& text, std::size_t length);

// The text as the notification body markup reads it back (&, <, >, quotes as entities): a
// subject like "<a href=...>" or "&amp;" from a mail is shown as it is, never as markup.
quoraxlib::tstring escapeBodyMarkup(const quoraxlib::tstring& text);

}  // namespace desktop
