// Where the program's browsers may go, and the page's return after its web process died.
// Trusted origins (app/trustedorigins.h) stay in the program's windows; web and mail addresses
// go to the user's browser through the desktop's checked opener; anything else is refused.
// Engine callbacks run on the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/client.h"

namespace browser {

class PavoCefHandlerDesktop;

enum class NavigationVerdict { Show, OpenExternally, Refuse };

// For a main-frame document and for a new window alike. The configured UI address itself is
// always shown, whatever its origin.
NavigationVerdict decideNavigation(const std::wstring& url);

// A second end of the web process within this time shows the load failure instead of reloading.
inline constexpr std::chrono::seconds kCrashReloadWindow{30};

class PavoRequestHandler final : public engine::RequestHandler {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit PavoRequestHandler(std::shared_ptr<PavoCefHandlerDesktop> desktop,
                                Clock clock = &std::chrono::steady_clock::now);

    bool OnBeforeBrowse(const engine::BrowserRef& browser, const std::wstring& url) override;
    bool OnBeforePopup(const engine::BrowserRef& browser, const std::wstring& url) override;
    // The main browser loads the UI address again, a popup its own page; the load failure's
    // message box instead when the previous reload was within kCrashReloadWindow.
    void OnRenderProcessTerminated(const engine::BrowserRef& browser) override;

private:
    // Hands the address to the user's browser when it may go there; true when it did.
    bool openExternally(const std::wstring& url, NavigationVerdict verdict, const wchar_t* what);

    std::shared_ptr<PavoCefHandlerDesktop> desktop_;
    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> lastCrashReload_;  // UI thread
};

}  // namespace browser
