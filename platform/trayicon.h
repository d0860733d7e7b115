// The main window's tray icon: a StatusNotifierItem where a watcher runs, else an XEmbed
// status icon, else none. No menu. UI thread only.
#pragma once

#include "quoraxlib/text.h"

#include <functional>
#include <memory>
#include <string>

namespace desktop {

class TrayIcon {
public:
    // The activation token that lets the window come to the front on Wayland; empty when the
    // host gave none.
    using ActivateCallback = std::function<void(const std::string& activationToken)>;

    TrayIcon();
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Shows the icon (a themed icon name) with the tip; `onActivate` runs on the UI thread when
    // the user activates it. False when no tray host exists; nothing is shown then.
    bool add(const quoraxlib::tstring& tip, const std::string& iconName, ActivateCallback onActivate);
    // True when an icon was shown and is gone now.
    bool remove();
    bool isShown() const;

private:
    struct PlatformData;
    std::unique_ptr<PlatformData> data_;
};

}  // namespace desktop
