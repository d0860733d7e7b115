// The program's one client for every browser it creates: the main browser of the main window
// and the DevTools popups. It counts browsers, drives the close sequence that ends the program,
// and receives the web processes' messages. Engine callbacks run on the UI thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/BrowserMessageDispatcher.h"
#include "engine/client.h"

class PavoCefHandler : public engine::Client,
                       public engine::LifeSpanHandler,
                       public std::enable_shared_from_this<PavoCefHandler> {
public:
    PavoCefHandler();

    // The process-wide reference the main window keeps; null when there is none.
    static std::shared_ptr<PavoCefHandler> getInstance();
    static void setInstance(std::shared_ptr<PavoCefHandler> handler);

    // A copy of the main browser; null before it exists and after it closed. Any thread.
    engine::BrowserRef GetBrowser();
    // Whether the main browser agreed to close. Any thread.
    bool isClosing();
    // Popups first, then the main browser. Re-posts itself to the UI thread.
    void CloseAllBrowsers(bool force);
    // Sends the address to the main browser's page, or keeps it until the main browser exists.
    // Re-posts itself to the UI thread (and then returns true).
    static bool OpenComposerWindow(const std::wstring& address);

    BrowserMessageDispatcher& messageDispatcher() { return dispatcher_; }

    // engine::Client
    engine::LifeSpanHandler* getLifeSpanHandler() override { return this; }
    bool OnProcessMessageReceived(const engine::BrowserRef& browser, engine::ProcessId sourceProcess,
                                  const engine::ProcessMessageRef& message) override;

    // engine::LifeSpanHandler
    void OnAfterCreated(const engine::BrowserRef& browser) override;
    bool DoClose(const engine::BrowserRef& browser) override;
    void OnBeforeClose(const engine::BrowserRef& browser) override;

private:
    bool isMainBrowser(const engine::BrowserRef& browser);
    static bool sendComposerRequest(const engine::BrowserRef& browser, const std::wstring& address);

    std::mutex lock_;
    engine::BrowserRef mainBrowser_;  // guarded by lock_
    int mainBrowserId_ = 0;           // guarded by lock_
    bool closing_ = false;            // guarded by lock_
    std::vector<engine::BrowserRef> popupBrowsers_;  // UI thread
    BrowserMessageDispatcher dispatcher_;            // UI thread
};
