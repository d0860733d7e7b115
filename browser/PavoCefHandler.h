// The program's one client for every browser it creates: the main browser of the main window
// and the DevTools popups. It counts browsers, drives the close sequence that ends the program,
// retries the UI address while the network is down, answers the page's dialogs with message
// boxes, trims the context menu and receives the web processes' messages. Engine callbacks run
// on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/messages.h"
#include "browser/PavoRequestHandler.h"
#include "engine/client.h"
#include "engine/message_dispatcher.h"

namespace browser {

// What the handler needs of the desktop: the program gives the toolkit's, tests a fake.
// UI thread only.
class PavoCefHandlerDesktop {
public:
    virtual ~PavoCefHandlerDesktop() = default;
    // A modal box owned by the main window, caption "Pavo", the detail as a second paragraph
    // when not empty; kind 1 has OK, any other kind OK and Cancel. True when OK was pressed.
    virtual bool showMessageBox(const std::wstring& text, const std::wstring& detail, int kind) = 0;
    // Runs the task on the UI thread after delayMs without holding the loop up meanwhile.
    virtual void runLater(std::int64_t delayMs, std::function<void()> task) = 0;
    // "Pavo.ChangedMinimizeToTray.Request": the stored preference changed.
    virtual void minimizeToTrayChanged() = 0;
    // Hands an http, https or mailto address to the user's browser; false when refused or failed.
    virtual bool openInExternalBrowser(const std::wstring& url) = 0;
    // The main browser exists (its view too); the desktop may watch it, for dropped files.
    virtual void mainBrowserCreated(const engine::BrowserRef&) {}
};

// The message box of a UI that cannot be shown.
inline constexpr const wchar_t* kLoadFailureText = L"Could not connect to Pavo servers.";
inline constexpr const wchar_t* kLoadFailureDetail = L"Check that the computer is connected to the network.";

// Context-menu commands of the handler's own.
inline constexpr int kMenuShowDevTools = 26500;
inline constexpr int kMenuCloseDevTools = 26501;
inline constexpr int kMenuInspectElement = 26502;

// How long the pages have to save what they hold (their beforeunload) when the program ends.
inline constexpr std::int64_t kCloseSaveLimitMs = 3000;

// Reloads after a load error before the handler gives up (16 tries in all, one second apart).
inline constexpr int kMaxLoadRetries = 15;
inline constexpr std::int64_t kLoadRetryDelayMs = 1000;

class PavoCefHandler : public engine::Client,
                       public engine::LifeSpanHandler,
                       public engine::LoadHandler,
                       public engine::DisplayHandler,
                       public engine::JSDialogHandler,
                       public engine::ContextMenuHandler,
                       public std::enable_shared_from_this<PavoCefHandler> {
public:
    // Without a desktop, message boxes are logged and answered with Cancel.
    explicit PavoCefHandler(std::shared_ptr<PavoCefHandlerDesktop> desktop = nullptr);

    // The process-wide reference the main window keeps; null when there is none.
    static std::shared_ptr<PavoCefHandler> getInstance();
    static void setInstance(std::shared_ptr<PavoCefHandler> handler);

    // A copy of the main browser; null before it exists and after it closed. Any thread.
    engine::BrowserRef GetBrowser();
    // Whether the main browser agreed to close. Any thread.
    bool isClosing();
    // Popups first, then the main browser. Re-posts itself to the UI thread.
    void closeAllBrowsers(bool force);
    // Asks every browser to close without force, so that each page saves in its beforeunload,
    // and closes with force whatever is still open after limitMs: a page or web process that
    // does not answer does not keep the program. Unattended (a signal, a logout), a page's
    // leave-page question is answered "leave" without a box; otherwise a page that asked is left
    // to the person's answer. Re-posts itself to the UI thread.
    void closeAllBrowsersWithin(std::int64_t limitMs, bool unattended);
    // Sends the address to the main browser's page, or keeps it until the main browser exists.
    // Re-posts itself to the UI thread (and then returns true).
    static bool openComposerWindow(const std::wstring& address);

    // DevTools of a browser in a window of their own; inspectElement inspects the element under
    // the point where the last context menu was opened.
    void showDevTools(const engine::BrowserRef& browser, bool inspectElement);
    void closeDevTools(const engine::BrowserRef& browser);

    bool showMessageBox(const std::wstring& text, const std::wstring& detail, int kind);

    engine::MessageDispatcher& messageDispatcher() { return dispatcher_; }

    // engine::Client
    engine::LifeSpanHandler* getLifeSpanHandler() override { return this; }
    engine::LoadHandler* getLoadHandler() override { return this; }
    engine::DisplayHandler* getDisplayHandler() override { return this; }
    engine::JSDialogHandler* getJSDialogHandler() override { return this; }
    engine::ContextMenuHandler* getContextMenuHandler() override { return this; }
    engine::RequestHandler* getRequestHandler() override { return &requests_; }
    bool OnProcessMessageReceived(const engine::BrowserRef& browser, engine::ProcessId sourceProcess,
                                  const engine::ProcessMessageRef& message) override;

    // engine::LifeSpanHandler
    void OnAfterCreated(const engine::BrowserRef& browser) override;
    bool DoClose(const engine::BrowserRef& browser) override;
    void OnBeforeClose(const engine::BrowserRef& browser) override;

    // engine::LoadHandler
    void OnLoadEnd(const engine::BrowserRef& browser, const engine::FrameRef& frame, int httpStatusCode) override;
    void OnLoadError(const engine::BrowserRef& browser, const engine::FrameRef& frame, int errorCode,
                     const std::wstring& errorText, const std::wstring& failedUrl) override;

    // engine::DisplayHandler
    void OnTitleChange(const engine::BrowserRef& browser, const std::wstring& title) override;

    // engine::JSDialogHandler
    bool OnJSDialog(const engine::BrowserRef& browser, const std::wstring& originUrl, engine::JSDialogType type,
                    const std::wstring& messageText, const std::wstring& defaultPromptText,
                    const engine::JSDialogCallbackRef& callback, bool& suppressMessage) override;
    bool OnBeforeUnloadDialog(const engine::BrowserRef& browser, const std::wstring& messageText, bool isReload,
                              const engine::JSDialogCallbackRef& callback) override;

    // engine::ContextMenuHandler
    void OnBeforeContextMenu(const engine::BrowserRef& browser, const engine::FrameRef& frame,
                             const engine::ContextMenuParams& params, engine::MenuModel& model) override;
    bool OnContextMenuCommand(const engine::BrowserRef& browser, const engine::FrameRef& frame,
                              const engine::ContextMenuParams& params, int commandId, int eventFlags) override;

    // Forgets the process-wide network state and pending addresses, as at process start.
    // Tests call it between cases; the program never does.
    static void resetProcessState();

private:
    bool isMainBrowser(const engine::BrowserRef& browser);
    static bool sendComposerRequest(const engine::BrowserRef& browser, const std::wstring& address);

    std::shared_ptr<PavoCefHandlerDesktop> desktop_;
    std::mutex lock_;
    engine::BrowserRef mainBrowser_;                 // guarded by lock_
    int mainBrowserId_ = 0;                          // guarded by lock_
    bool closing_ = false;                           // guarded by lock_
    std::vector<engine::BrowserRef> popupBrowsers_;  // UI thread
    int loadAttempts_ = 0;                           // UI thread
    int unloadQuestions_ = 0;                        // UI thread: leave-page questions shown
    bool unattendedClose_ = false;                   // UI thread
    engine::MessageDispatcher dispatcher_{messages::namesTo(messages::Direction::ToProgram),
                                          L"the program"};  // UI thread
    PavoRequestHandler requests_;                           // UI thread
};

}  // namespace browser
