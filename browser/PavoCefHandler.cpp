#include "browser/PavoCefHandler.h"

#include <algorithm>

#include "app/appfuncs.h"
#include "app/messages.h"
#include "browser/AppShutdown.h"
#include "browser/beacon.h"
#include "engine/command_line.h"
#include "engine/tasks.h"
#include "quoraxlib/log.h"

namespace browser {

namespace {

std::mutex instanceLock;
std::shared_ptr<PavoCefHandler> instance;    // guarded by instanceLock
std::vector<std::wstring> pendingAddresses;  // UI thread: mailto addresses before the main browser
bool networkOk = false;                      // UI thread: a page loaded, or the retries gave up

bool isMailto(const std::wstring& argument) {
    return quoraxlib::startsWith(argument, L"mailto:", true);
}

// Without a window there is nobody to ask: the box is logged and counts as cancelled.
class NoDesktop final : public PavoCefHandlerDesktop {
public:
    bool showMessageBox(const std::wstring& text, const std::wstring& detail, int) override {
        QLOG(L"No window to show a message box on: %s %s", text.c_str(), detail.c_str());
        return false;
    }
    void runLater(std::int64_t delayMs, std::function<void()> task) override {
        engine::postDelayedTask(engine::ThreadId::UI, std::move(task), delayMs);
    }
    void minimizeToTrayChanged() override {}
    bool openInExternalBrowser(const std::wstring& url) override {
        QLOG(L"No desktop to open %s with.", url.c_str());
        return false;
    }
};

}  // namespace

PavoCefHandler::PavoCefHandler(std::shared_ptr<PavoCefHandlerDesktop> desktop)
    : desktop_(desktop ? std::move(desktop) : std::make_shared<NoDesktop>()), requests_(desktop_) {
    dispatcher_.setHandler(
        messages::kShutdownRequest,
        [this](const engine::BrowserRef&, const engine::ProcessMessageRef&) { closeAllBrowsers(false); });
    dispatcher_.setHandler(
        messages::kChangedMinimizeToTrayRequest,
        [this](const engine::BrowserRef&, const engine::ProcessMessageRef&) { desktop_->minimizeToTrayChanged(); });
    installBeaconMessageHandler(dispatcher_);
}

std::shared_ptr<PavoCefHandler> PavoCefHandler::getInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    return instance;
}

void PavoCefHandler::setInstance(std::shared_ptr<PavoCefHandler> handler) {
    std::lock_guard<std::mutex> guard(instanceLock);
    instance = std::move(handler);
}

void PavoCefHandler::resetProcessState() {
    pendingAddresses.clear();
    networkOk = false;
}

engine::BrowserRef PavoCefHandler::GetBrowser() {
    std::lock_guard<std::mutex> guard(lock_);
    return mainBrowser_;
}

bool PavoCefHandler::isClosing() {
    std::lock_guard<std::mutex> guard(lock_);
    return closing_;
}

bool PavoCefHandler::isMainBrowser(const engine::BrowserRef& browser) {
    std::lock_guard<std::mutex> guard(lock_);
    return mainBrowser_ && browser && browser->getIdentifier() == mainBrowserId_;
}

void PavoCefHandler::closeAllBrowsers(bool force) {
    if (!engine::currentlyOn(engine::ThreadId::UI)) {
        auto self = shared_from_this();
        engine::postTask(engine::ThreadId::UI, [self, force] { self->closeAllBrowsers(force); });
        return;
    }
    // Closing a popup removes it from the list, so work on a copy.
    const std::vector<engine::BrowserRef> popups = popupBrowsers_;
    for (const engine::BrowserRef& popup : popups) {
        if (engine::BrowserHostRef host = popup->getHost())
            host->closeBrowser(force);
    }
    if (engine::BrowserRef main = GetBrowser()) {
        if (engine::BrowserHostRef host = main->getHost())
            host->closeBrowser(force);
    }
}

void PavoCefHandler::closeAllBrowsersWithin(std::int64_t limitMs, bool unattended) {
    if (!engine::currentlyOn(engine::ThreadId::UI)) {
        auto self = shared_from_this();
        engine::postTask(engine::ThreadId::UI,
                         [self, limitMs, unattended] { self->closeAllBrowsersWithin(limitMs, unattended); });
        return;
    }
    unattendedClose_ = unattendedClose_ || unattended;
    const int questions = unloadQuestions_;
    const std::weak_ptr<PavoCefHandler> weak = weak_from_this();
    closeAllBrowsers(false);
    desktop_->runLater(limitMs, [weak, questions, limitMs] {
        const std::shared_ptr<PavoCefHandler> self = weak.lock();
        if (!self || (!self->unattendedClose_ && self->unloadQuestions_ != questions))
            return;
        if (self->GetBrowser() || !self->popupBrowsers_.empty()) {
            QLOG(L"The page did not close within %lld ms: closing with force.", static_cast<long long>(limitMs));
            self->closeAllBrowsers(true);
        }
    });
}

bool PavoCefHandler::sendComposerRequest(const engine::BrowserRef& browser, const std::wstring& address) {
    auto message = engine::ProcessMessage::create(messages::kOpenComposerWindowRequest);
    message->getArgumentList().setString(0, address);
    return browser->sendProcessMessage(engine::ProcessId::WebProcess, message);
}

bool PavoCefHandler::openComposerWindow(const std::wstring& address) {
    if (!engine::currentlyOn(engine::ThreadId::UI)) {
        engine::postTask(engine::ThreadId::UI, [address] { openComposerWindow(address); });
        return true;
    }
    const std::shared_ptr<PavoCefHandler> handler = getInstance();
    if (engine::BrowserRef main = handler ? handler->GetBrowser() : nullptr)
        return sendComposerRequest(main, address);
    pendingAddresses.push_back(address);
    return true;
}

void PavoCefHandler::showDevTools(const engine::BrowserRef& browser, bool inspectElement) {
    if (engine::BrowserHostRef host = browser ? browser->getHost() : nullptr)
        host->showDevTools(inspectElement);
}

void PavoCefHandler::closeDevTools(const engine::BrowserRef& browser) {
    if (engine::BrowserHostRef host = browser ? browser->getHost() : nullptr)
        host->closeDevTools();
}

bool PavoCefHandler::showMessageBox(const std::wstring& text, const std::wstring& detail, int kind) {
    return desktop_->showMessageBox(text, detail, kind);
}

// engine::Client

bool PavoCefHandler::OnProcessMessageReceived(const engine::BrowserRef& browser, engine::ProcessId,
                                              const engine::ProcessMessageRef& message) {
    return dispatcher_.dispatch(browser, message);
}

// engine::LifeSpanHandler

void PavoCefHandler::OnAfterCreated(const engine::BrowserRef& browser) {
    incrementBrowserCount();
    bool isFirst = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!mainBrowser_) {
            mainBrowser_ = browser;
            mainBrowserId_ = browser->getIdentifier();
            isFirst = true;
        }
    }
    if (isFirst) {
        // The view fills the main window by itself: there is nothing to size here.
        desktop_->mainBrowserCreated(browser);
        const engine::CommandLineRef line = engine::CommandLine::getProcessCommandLine();
        if (line && line->hasArguments() && isMailto(line->getArguments().front()))
            openComposerWindow(line->getArguments().front());
        const std::vector<std::wstring> pending = std::move(pendingAddresses);
        pendingAddresses.clear();
        for (const std::wstring& address : pending)
            sendComposerRequest(browser, address);
        return;
    }
    if (browser->isPopup()) {
        popupBrowsers_.push_back(browser);
        if (engine::BrowserHostRef host = browser->getHost())
            host->setWindowTitle(L"Pavo");
    }
}

bool PavoCefHandler::DoClose(const engine::BrowserRef& browser) {
    if (isMainBrowser(browser)) {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
    }
    return false;
}

void PavoCefHandler::OnBeforeClose(const engine::BrowserRef& browser) {
    if (isMainBrowser(browser)) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            mainBrowser_.reset();
        }
        setCanShutDown(true);
        mainBrowserCloseEvent().set();
    } else if (browser->isPopup()) {
        const auto found = std::find_if(popupBrowsers_.begin(), popupBrowsers_.end(),
                                        [&](const engine::BrowserRef& popup) { return popup->isSame(browser); });
        if (found != popupBrowsers_.end())
            popupBrowsers_.erase(found);
    }
    if (decrementBrowserCount() == 0) {
        // The beacon's completion ends the loop.
        if (beaconDue())
            AppSendBeacon();
        else
            AppQuit();
    }
}

// engine::LoadHandler

void PavoCefHandler::OnLoadEnd(const engine::BrowserRef&, const engine::FrameRef&, int httpStatusCode) {
    if (!networkOk && httpStatusCode / 200 == 1) {
        QLOG(L"Got an HTTP success, setting network ok to true.");
        networkOk = true;
    }
}

void PavoCefHandler::OnLoadError(const engine::BrowserRef&, const engine::FrameRef& frame, int errorCode,
                                 const std::wstring&, const std::wstring& failedUrl) {
    QLOG(L"Got http(s) load error %d (attempts is %d) loading page: %s.", errorCode, loadAttempts_, failedUrl.c_str());
    if (networkOk)
        return;
    if (loadAttempts_ > kMaxLoadRetries - 1) {
        QLOG(L"Got %d network failures, giving up.", loadAttempts_);
        // Set before the box: its nested loop may deliver further errors, which must only log.
        networkOk = true;
        showMessageBox(kLoadFailureText, kLoadFailureDetail, 1);
        return;
    }
    // A timer rather than a sleep, so the window keeps drawing and answering meanwhile.
    std::weak_ptr<engine::Frame> weakFrame = frame;
    desktop_->runLater(kLoadRetryDelayMs, [weakFrame] {
        if (engine::FrameRef failing = weakFrame.lock())
            failing->loadURL(getUiUrlSetting());
    });
    ++loadAttempts_;
}

// engine::DisplayHandler

void PavoCefHandler::OnTitleChange(const engine::BrowserRef& browser, const std::wstring& title) {
    // The main browser's own window is the view inside the main window, which has no caption
    // here; the main window keeps "Pavo". A popup's own window is its top-level window.
    if (!browser || isMainBrowser(browser))
        return;
    if (engine::BrowserHostRef host = browser->getHost())
        host->setWindowTitle(title);
}

// engine::JSDialogHandler

bool PavoCefHandler::OnJSDialog(const engine::BrowserRef&, const std::wstring&, engine::JSDialogType type,
                                const std::wstring& messageText, const std::wstring&,
                                const engine::JSDialogCallbackRef& callback, bool&) {
    bool answer = false;
    switch (type) {
        case engine::JSDialogType::Alert: answer = showMessageBox(L"Alert", messageText, 1); break;
        case engine::JSDialogType::Confirm: answer = showMessageBox(L"Confirm", messageText, 2); break;
        case engine::JSDialogType::Prompt: return false;
    }
    callback->Continue(answer, L"");
    return true;
}

bool PavoCefHandler::OnBeforeUnloadDialog(const engine::BrowserRef&, const std::wstring& messageText, bool,
                                          const engine::JSDialogCallbackRef& callback) {
    ++unloadQuestions_;
    if (unattendedClose_)
        QLOG(L"Leaving the page without asking: nobody is there to answer \"%s\".", messageText.c_str());
    const bool answer = unattendedClose_ || showMessageBox(messageText, L"Are you sure you want to exit?", 2);
    setCanShutDown(answer);
    mainBrowserCloseEvent().set();
    callback->Continue(answer, L"");
    return true;
}

// engine::ContextMenuHandler

void PavoCefHandler::OnBeforeContextMenu(const engine::BrowserRef&, const engine::FrameRef&,
                                         const engine::ContextMenuParams& params, engine::MenuModel& model) {
    for (int id : {engine::MenuIdBack, engine::MenuIdForward, engine::MenuIdPrint, engine::MenuIdViewSource})
        model.remove(id);
    while (model.getCount() > 0 && model.isSeparatorAt(0))
        model.removeAt(0);
    while (model.getCount() > 0 && model.isSeparatorAt(model.getCount() - 1))
        model.removeAt(model.getCount() - 1);
    if (!getDebugSetting() || !(params.typeFlags & (engine::ContextMenuTypePage | engine::ContextMenuTypeFrame)))
        return;
    if (model.getCount() > 0)
        model.addSeparator();
    model.addItem(kMenuShowDevTools, L"&Show DevTools");
    model.addItem(kMenuCloseDevTools, L"Close DevTools");
    model.addSeparator();
    model.addItem(kMenuInspectElement, L"Inspect Element");
}

bool PavoCefHandler::OnContextMenuCommand(const engine::BrowserRef& browser, const engine::FrameRef&,
                                          const engine::ContextMenuParams&, int commandId, int) {
    switch (commandId) {
        case kMenuShowDevTools: showDevTools(browser, false); return true;
        case kMenuCloseDevTools: closeDevTools(browser); return true;
        case kMenuInspectElement: showDevTools(browser, true); return true;
        default: return false;
    }
}

}  // namespace browser
