// Browsers, their frames and, in the program, their hosts. Reference counted; every call is made
// on the UI thread in the program and on the RENDERER thread in a web process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/process_message.h"

namespace engine {

class Browser;
class BrowserHost;
class Frame;

using BrowserRef = std::shared_ptr<Browser>;
using BrowserHostRef = std::shared_ptr<BrowserHost>;
using FrameRef = std::shared_ptr<Frame>;

// An opaque toolkit widget (a GtkWidget here); null when there is none.
using NativeWidget = void*;

class Frame {
public:
    virtual ~Frame() = default;

    // Unique within its browser in one process.
    virtual std::int64_t getIdentifier() const = 0;
    virtual bool isMain() const = 0;
    virtual std::wstring getURL() const = 0;
    virtual void loadURL(const std::wstring& url) = 0;
    virtual BrowserRef getBrowser() const = 0;
};

class Browser {
public:
    virtual ~Browser() = default;

    // The same number in the program and in the web process for one page.
    virtual int getIdentifier() const = 0;
    virtual bool isSame(const BrowserRef& other) const = 0;
    // DevTools windows are popups; the browsers the program creates are not.
    virtual bool isPopup() const = 0;
    // The program's host of this browser; null in a web process.
    virtual BrowserHostRef getHost() = 0;
    virtual FrameRef getMainFrame() = 0;
    virtual void reload() = 0;
    // To the web process from the program, to the program from a web process. Delivery is
    // asynchronous and in order; false when the browser cannot send any more (closed).
    virtual bool sendProcessMessage(ProcessId target, const ProcessMessageRef& message) = 0;
};

class BrowserHost {
public:
    virtual ~BrowserHost() = default;

    virtual BrowserRef getBrowser() = 0;
    // Asks the browser to close. Without force the page's beforeunload handler runs first and
    // may keep it open; the client's DoClose and OnBeforeClose follow when it closes.
    virtual void closeBrowser(bool force) = 0;
    // The browser's view widget; null once it is gone.
    virtual NativeWidget getWindowHandle() = 0;
    // The text of the browser's own window (the top-level window of a popup).
    virtual void setWindowTitle(const std::wstring& title) = 0;
    virtual void setFocus(bool focus) = 0;
    virtual void print() = 0;

    // DevTools in a window of their own, counted as a popup browser of this browser's client.
    // With inspectElement the element under the point of the last context menu is inspected.
    virtual void showDevTools(bool inspectElement) = 0;
    virtual void closeDevTools() = 0;
};

}  // namespace engine
