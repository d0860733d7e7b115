#include "browser/PavoRequestHandler.h"

#include "app/appfuncs.h"
#include "app/origin.h"
#include "app/trustedorigins.h"
#include "browser/PavoCefHandler.h"
#include "platform/opener.h"
#include "quoraxlib/log.h"

namespace browser {

NavigationVerdict decideNavigation(const std::wstring& url) {
    if (url == getUiUrlSetting() || isTrustedOrigin(originOf(url)))
        return NavigationVerdict::Show;
    return desktop::isExternalBrowserUrl(url) ? NavigationVerdict::OpenExternally : NavigationVerdict::Refuse;
}

PavoRequestHandler::PavoRequestHandler(std::shared_ptr<PavoCefHandlerDesktop> desktop, Clock clock)
    : desktop_(std::move(desktop)), clock_(std::move(clock)) {}

bool PavoRequestHandler::openExternally(const std::wstring& url, NavigationVerdict verdict, const wchar_t* what) {
    if (verdict == NavigationVerdict::Refuse) {
        QLOG(L"Refused %s to %s: not a trusted origin nor a web or mail address.", what, url.c_str());
        return false;
    }
    const bool opened = desktop_->openInExternalBrowser(url);
    QLOG(L"%s %s to %s in the external browser.", opened ? L"Opened" : L"Unable to open", what, url.c_str());
    return opened;
}

bool PavoRequestHandler::OnBeforeBrowse(const engine::BrowserRef&, const std::wstring& url) {
    const NavigationVerdict verdict = decideNavigation(url);
    if (verdict == NavigationVerdict::Show)
        return false;
    openExternally(url, verdict, L"a navigation");
    return true;
}

bool PavoRequestHandler::OnBeforePopup(const engine::BrowserRef&, const std::wstring& url) {
    const NavigationVerdict verdict = decideNavigation(url);
    if (verdict == NavigationVerdict::Show)
        return true;
    openExternally(url, verdict, L"a new window");
    return false;
}

void PavoRequestHandler::OnRenderProcessTerminated(const engine::BrowserRef& browser) {
    const auto now = clock_();
    if (lastCrashReload_ && now - *lastCrashReload_ < kCrashReloadWindow) {
        QLOG(L"The web process ended again soon after the last reload; not reloading.");
        lastCrashReload_.reset();
        desktop_->showMessageBox(kLoadFailureText, kLoadFailureDetail, 1);
        return;
    }
    lastCrashReload_ = now;
    engine::FrameRef frame = browser ? browser->getMainFrame() : nullptr;
    if (!frame)
        return;
    const std::wstring url = browser->isPopup() ? frame->getURL() : getUiUrlSetting();
    QLOG(L"The web process ended; loading %s again.", url.c_str());
    frame->loadURL(url);
}

}  // namespace browser
