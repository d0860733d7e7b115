// What the program's client gets told about its browsers. Every callback runs on the UI thread.
// A client returns null for an interface it does not implement; the engine's default behaviour
// is kept for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/browser.h"
#include "engine/process_message.h"

namespace engine {

class LifeSpanHandler {
public:
    virtual ~LifeSpanHandler() = default;
    // The browser exists and is shown in its parent.
    virtual void OnAfterCreated(const BrowserRef& browser) = 0;
    // The browser agreed to close (its beforeunload passed). Returning false lets the engine close
    // the browser's top-level window, which then closes the browser; true keeps the window and
    // the browser closes alone.
    virtual bool DoClose(const BrowserRef& browser) = 0;
    // Last call for the browser; its host no longer has a window.
    virtual void OnBeforeClose(const BrowserRef& browser) = 0;
};

class LoadHandler {
public:
    virtual ~LoadHandler() = default;
    // httpStatusCode is the main resource's status (200 for pavo: resources).
    virtual void OnLoadEnd(const BrowserRef& browser, const FrameRef& frame, int httpStatusCode) = 0;
    virtual void OnLoadError(const BrowserRef& browser, const FrameRef& frame, int errorCode,
                             const std::wstring& errorText, const std::wstring& failedUrl) = 0;
};

class DisplayHandler {
public:
    virtual ~DisplayHandler() = default;
    virtual void OnTitleChange(const BrowserRef& browser, const std::wstring& title) = 0;
};

// Answers one JavaScript dialog. Continue may be called at once or later; a callback dropped
// without Continue answers as cancelled, so the page never waits for ever.
class JSDialogCallback {
public:
    virtual ~JSDialogCallback() = default;
    virtual void Continue(bool success, const std::wstring& userInput) = 0;
};
using JSDialogCallbackRef = std::shared_ptr<JSDialogCallback>;

enum class JSDialogType { Alert, Confirm, Prompt };

class JSDialogHandler {
public:
    virtual ~JSDialogHandler() = default;
    // True when the handler answers through the callback; false for the engine's own dialog.
    virtual bool OnJSDialog(const BrowserRef& browser, const std::wstring& originUrl, JSDialogType type,
                            const std::wstring& messageText, const std::wstring& defaultPromptText,
                            const JSDialogCallbackRef& callback, bool& suppressMessage) = 0;
    virtual bool OnBeforeUnloadDialog(const BrowserRef& browser, const std::wstring& messageText, bool isReload,
                                      const JSDialogCallbackRef& callback) = 0;
};

// Command identifiers the engine gives its own context-menu items. Items the engine has beyond
// these carry identifiers from MenuIdEngineFirst upwards.
enum MenuId : int {
    MenuIdBack = 100,
    MenuIdForward = 101,
    MenuIdReload = 102,
    MenuIdStop = 104,
    MenuIdUndo = 110,
    MenuIdRedo = 111,
    MenuIdCut = 112,
    MenuIdCopy = 113,
    MenuIdPaste = 114,
    MenuIdDelete = 115,
    MenuIdSelectAll = 116,
    MenuIdPrint = 131,
    MenuIdViewSource = 132,
    MenuIdEngineFirst = 1000,
};

enum ContextMenuTypeFlags : int {
    ContextMenuTypeNone = 0,
    ContextMenuTypePage = 1 << 0,
    ContextMenuTypeFrame = 1 << 1,
    ContextMenuTypeLink = 1 << 2,
    ContextMenuTypeMedia = 1 << 3,
    ContextMenuTypeSelection = 1 << 4,
    ContextMenuTypeEditable = 1 << 5,
};

struct ContextMenuParams {
    int x = 0;  // where the menu was opened, in the view's coordinates
    int y = 0;
    int typeFlags = ContextMenuTypeNone;
};

// The menu about to be shown; valid only during OnBeforeContextMenu.
class MenuModel {
public:
    virtual ~MenuModel() = default;
    virtual int getCount() const = 0;
    // -1 for a separator or an index out of range.
    virtual int getCommandIdAt(int index) const = 0;
    virtual bool isSeparatorAt(int index) const = 0;
    virtual bool removeAt(int index) = 0;
    // Removes the first item with that identifier; false when there is none.
    virtual bool remove(int commandId) = 0;
    // A "&" in the label marks the mnemonic.
    virtual bool addItem(int commandId, const std::wstring& label) = 0;
    virtual bool addSeparator() = 0;
};

class ContextMenuHandler {
public:
    virtual ~ContextMenuHandler() = default;
    virtual void OnBeforeContextMenu(const BrowserRef& browser, const FrameRef& frame, const ContextMenuParams& params,
                                     MenuModel& model) = 0;
    // True when the handler ran the command; false lets the engine run its own.
    virtual bool OnContextMenuCommand(const BrowserRef& browser, const FrameRef& frame, const ContextMenuParams& params,
                                      int commandId, int eventFlags) = 0;
};

// Where a browser may go, and what happens when its web process dies.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // The main frame is about to show url (the address after redirects, before anything of it is
    // shown), or a link of any frame asks for a mailto address. True cancels it.
    virtual bool OnBeforeBrowse(const BrowserRef& browser, const std::wstring& url) = 0;
    // A page asks for a new window showing url. True opens it as a popup browser of this
    // client; false refuses it.
    virtual bool OnBeforePopup(const BrowserRef& browser, const std::wstring& url) = 0;
    // The browser's web process ended without being asked to (crashed or was killed).
    virtual void OnRenderProcessTerminated(const BrowserRef& browser) = 0;
};

class Client {
public:
    virtual ~Client() = default;
    virtual LifeSpanHandler* getLifeSpanHandler() { return nullptr; }
    virtual LoadHandler* getLoadHandler() { return nullptr; }
    virtual DisplayHandler* getDisplayHandler() { return nullptr; }
    virtual JSDialogHandler* getJSDialogHandler() { return nullptr; }
    virtual ContextMenuHandler* getContextMenuHandler() { return nullptr; }
    // Without one every navigation and new window is allowed.
    virtual RequestHandler* getRequestHandler() { return nullptr; }
    // A message from the browser's web process; true when handled.
    virtual bool OnProcessMessageReceived(const BrowserRef& browser, ProcessId sourceProcess,
                                          const ProcessMessageRef& message) = 0;
};

using ClientRef = std::shared_ptr<Client>;

}  // namespace engine
