#include "browser/PavoCefHandler.h"

#include <algorithm>

#include "browser/AppShutdown.h"
#include "browser/messages.h"
#include "engine/command_line.h"
#include "engine/tasks.h"
#include "quoraxlib/log.h"

namespace {

std::mutex instanceLock;
std::shared_ptr<PavoCefHandler> instance;   // guarded by instanceLock
std::vector<std::wstring> pendingAddresses;  // UI thread: mailto addresses before the main browser

bool isMailto(const std::wstring& argument) {
    return quoraxlib::startsWith(argument, L"mailto:", true);
}

}  // namespace

PavoCefHandler::PavoCefHandler() = default;

std::shared_ptr<PavoCefHandler> PavoCefHandler::getInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    return instance;
}

void PavoCefHandler::setInstance(std::shared_ptr<PavoCefHandler> handler) {
    std::lock_guard<std::mutex> guard(instanceLock);
    instance = std::move(handler);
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

void PavoCefHandler::CloseAllBrowsers(bool force) {
    if (!engine::currentlyOn(engine::ThreadId::UI)) {
        auto self = shared_from_this();
        engine::postTask(engine::ThreadId::UI, [self, force] { self->CloseAllBrowsers(force); });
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

bool PavoCefHandler::sendComposerRequest(const engine::BrowserRef& browser, const std::wstring& address) {
    auto message = engine::ProcessMessage::create(messages::kOpenComposerWindowRequest);
    message->getArgumentList().setString(0, address);
    return browser->sendProcessMessage(engine::ProcessId::Renderer, message);
}

bool PavoCefHandler::OpenComposerWindow(const std::wstring& address) {
    if (!engine::currentlyOn(engine::ThreadId::UI)) {
        engine::postTask(engine::ThreadId::UI, [address] { OpenComposerWindow(address); });
        return true;
    }
    const std::shared_ptr<PavoCefHandler> handler = getInstance();
    if (engine::BrowserRef main = handler ? handler->GetBrowser() : nullptr)
        return sendComposerRequest(main, address);
    pendingAddresses.push_back(address);
    return true;
}

bool PavoCefHandler::OnProcessMessageReceived(const engine::BrowserRef& browser, engine::ProcessId,
                                              const engine::ProcessMessageRef& message) {
    return dispatcher_.dispatch(browser, message);
}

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
        const engine::CommandLineRef line = engine::CommandLine::getProcessCommandLine();
        if (line && line->hasArguments() && isMailto(line->getArguments().front()))
            OpenComposerWindow(line->getArguments().front());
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
    if (decrementBrowserCount() == 0)
        AppQuit();
}
