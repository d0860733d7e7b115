// The renderer module: WebKit loads it into every web process and calls its entry on the
// process's main thread, which becomes the RENDERER thread.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/program_directory.h"
#include "engine/render_process_handler.h"
#include "engine/renderer_flags.h"
#include "engine/webkit/gref.h"
#include "engine/webkit/js_internal.h"
#include "engine/webkit/js_webkit.h"
#include "engine/webkit/message_variant.h"
#include "engine/webkit/page_end.h"
#include "engine/webkit/tasks_glib.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace engine::webkit {

namespace {

std::wstring wide(const char* text) {
    return text ? quoraxlib::toWide(text, true) : std::wstring();
}

class PageBrowser;

struct Renderer {
    std::string pageLockPath;  // empty: no program waits for the pages' ends
    AppRef app;
    RenderProcessHandlerRef handler;
    std::map<guint64, std::shared_ptr<PageBrowser>> pages;  // by page identifier, until the page has ended
};

Renderer* renderer = nullptr;  // RENDERER thread
std::mutex programDirectoryLock;
std::wstring programDirectory;  // guarded by programDirectoryLock

class PageFrame final : public Frame {
public:
    PageFrame(WebKitFrame* frame, std::weak_ptr<Browser> browser)
        : frame_(frame), browser_(std::move(browser)), id_(static_cast<std::int64_t>(webkit_frame_get_id(frame))) {}

    std::int64_t getIdentifier() const override { return id_; }
    bool isMain() const override { return frame_ && webkit_frame_is_main_frame(frame_); }
    std::wstring getURL() const override { return frame_ ? wide(webkit_frame_get_uri(frame_)) : std::wstring(); }
    void loadURL(const std::wstring& url) override {
        if (!frame_)
            return;
        const GObjectPtr<JSCContext> context(webkit_frame_get_js_context(frame_));
        const GObjectPtr<JSCValue> location(jsc_context_evaluate(context.get(), "location", -1));
        const std::string address = quoraxlib::toNarrow(url, true);
        const GObjectPtr<JSCValue> result(
            jsc_value_object_invoke_method(location.get(), "assign", G_TYPE_STRING, address.c_str(), G_TYPE_NONE));
    }
    BrowserRef getBrowser() const override { return browser_.lock(); }

    WebKitFrame* webkit() const { return frame_; }
    void gone() { frame_ = nullptr; }

    // The frame's current global context, released when a new document replaces it.
    JSGlobalContextRef context = nullptr;

private:
    WebKitFrame* frame_;  // not owned; cleared by gone() when WebKit destroys it
    std::weak_ptr<Browser> browser_;
    std::int64_t id_;
};

class PageBrowser final : public Browser, public std::enable_shared_from_this<PageBrowser> {
public:
    explicit PageBrowser(WebKitWebPage* page) : page_(page), id_(static_cast<int>(webkit_web_page_get_id(page))) {}

    int getIdentifier() const override { return id_; }
    bool isSame(const BrowserRef& other) const override { return other && other->getIdentifier() == id_; }
    bool isPopup() const override { return false; }
    BrowserHostRef getHost() override { return nullptr; }
    // Known once the main frame's first document has a global object.
    FrameRef getMainFrame() override { return page_ ? mainFrame_.lock() : nullptr; }
    void reload() override {
        if (FrameRef frame = getMainFrame())
            frame->loadURL(frame->getURL());
    }
    bool sendProcessMessage(ProcessId target, const ProcessMessageRef& message) override {
        if (target != ProcessId::Program || !message || !page_) {
            QLOG(L"Unable to send %s: the page is gone or the target is not the program.",
                 message ? message->getName().c_str() : L"a message");
            return false;
        }
        return sendAsUserMessage(message, [this](const char* name, GVariant* parameters) {
            webkit_web_page_send_message_to_view(page_, webkit_user_message_new(name, parameters), nullptr, nullptr,
                                                 nullptr);
        });
    }

    std::shared_ptr<PageFrame> frameFor(WebKitFrame* frame) {
        const guint64 id = webkit_frame_get_id(frame);
        auto found = frames_.find(id);
        if (found != frames_.end())
            return found->second;
        auto made = std::make_shared<PageFrame>(frame, weak_from_this());
        frames_[id] = made;
        if (webkit_frame_is_main_frame(frame))
            mainFrame_ = made;
        g_object_weak_ref(G_OBJECT(frame), frameDestroyed, reinterpret_cast<gpointer>(static_cast<guintptr>(id_)));
        return made;
    }

    // A closing page's frames keep their documents' objects until the page ends. True when it
    // was the main frame of a closing page: the last of the page to go, after every unload
    // handler.
    bool frameGone(WebKitFrame* frame) {
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
            if (it->second->webkit() == frame) {
                it->second->gone();
                if (!page_)
                    return it->second == mainFrame_.lock();
                releaseContext(*it->second);
                frames_.erase(it);
                return false;
            }
        }
        return false;
    }

    // WebKit has let the page go; its documents' unload handlers are still to run.
    void closing() { page_ = nullptr; }

    // Held from the page's creation until its end, so that the program waits for that end.
    void holdPageLock(const std::string& path) {
        if (path.empty())
            return;
        pageLock_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (pageLock_ < 0 || ::flock(pageLock_, LOCK_SH | LOCK_NB) != 0)
            QLOG(L"Unable to hold the page lock %hs, error %d.", path.c_str(), errno);
    }
    void releasePageLock() {
        if (pageLock_ >= 0)
            ::close(pageLock_);
        pageLock_ = -1;
    }

    // Ends the objects of every frame's document.
    void pageGone() {
        for (auto& [id, frame] : frames_) {
            releaseContext(*frame);
            if (frame->webkit())
                g_object_weak_unref(G_OBJECT(frame->webkit()), frameDestroyed,
                                    reinterpret_cast<gpointer>(static_cast<guintptr>(id_)));
            frame->gone();
        }
        frames_.clear();
        page_ = nullptr;
    }

    static void releaseContext(PageFrame& frame) {
        if (frame.context) {
            releaseJSContext(frame.context);
            frame.context = nullptr;
        }
    }

private:
    static void frameDestroyed(gpointer pageId, GObject* frame);

    WebKitWebPage* page_;  // not owned; cleared when WebKit destroys it
    int id_;
    int pageLock_ = -1;
    std::map<guint64, std::shared_ptr<PageFrame>> frames_;
    std::weak_ptr<PageFrame> mainFrame_;
};

std::shared_ptr<PageBrowser> browserOf(WebKitWebPage* page) {
    auto found = renderer->pages.find(webkit_web_page_get_id(page));
    return found == renderer->pages.end() ? nullptr : found->second;
}

// After the unload handlers of the page's documents have run (they run once WebKit has let the
// page go, and may still use the objects and the log): ends the documents' objects, then tells
// the application, then reports the end to the program, which waits for it before it lets this
// process go.
void endPage(guint64 pageId) {
    auto found = renderer->pages.find(pageId);
    if (found == renderer->pages.end())
        return;
    std::shared_ptr<PageBrowser> browser = found->second;
    browser->pageGone();
    renderer->pages.erase(found);
    if (renderer->handler)
        renderer->handler->OnBrowserDestroyed(browser);
    browser->releasePageLock();
}

void PageBrowser::frameDestroyed(gpointer pageId, GObject* frame) {
    if (!renderer)
        return;
    const guint64 id = static_cast<guint64>(reinterpret_cast<guintptr>(pageId));
    auto found = renderer->pages.find(id);
    if (found != renderer->pages.end() && found->second->frameGone(reinterpret_cast<WebKitFrame*>(frame)))
        endPage(id);
}

void onPageDestroyed(gpointer pageId, GObject*) {
    const guint64 id = static_cast<guint64>(reinterpret_cast<guintptr>(pageId));
    auto found = renderer->pages.find(id);
    if (found == renderer->pages.end())
        return;
    found->second->closing();
    // Ended with its main frame; this is for a page whose main frame never had a document.
    postTask(ThreadId::RENDERER, [id] { endPage(id); });
}

gboolean onPageMessage(WebKitWebPage* page, WebKitUserMessage* userMessage, gpointer) {
    std::shared_ptr<PageBrowser> browser = browserOf(page);
    if (!browser || !renderer->handler)
        return FALSE;
    auto message = ProcessMessage::create(wide(webkit_user_message_get_name(userMessage)));
    if (!fromVariant(webkit_user_message_get_parameters(userMessage), message->getArgumentList()))
        return FALSE;
    return renderer->handler->OnProcessMessageReceived(browser, ProcessId::Program, message) ? TRUE : FALSE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    auto browser = std::make_shared<PageBrowser>(page);
    const guint64 id = webkit_web_page_get_id(page);
    renderer->pages[id] = browser;
    browser->holdPageLock(renderer->pageLockPath);
    g_object_weak_ref(G_OBJECT(page), onPageDestroyed, reinterpret_cast<gpointer>(static_cast<guintptr>(id)));
    g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
    if (renderer->handler)
        renderer->handler->OnBrowserCreated(browser);
}

// The native objects are made through JavaScriptCore's C API, several times cheaper per call than
// its GLib API, so they need the C API's handle of the frame's global context.
JSGlobalContextRef globalContextOf(WebKitFrame* frame, WebKitScriptWorld* world) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return webkit_frame_get_javascript_context_for_script_world(frame, world);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Read before any script of the new document has run, so the page cannot have redefined it.
std::wstring securityOrigin(JSGlobalContextRef context) {
    const JSStringHolder script(L"self.origin");
    const ApiValue origin = JSEvaluateScript(context, script.get(), nullptr, nullptr, 0, nullptr);
    if (!origin || !JSValueIsString(context, origin))
        return std::wstring();
    const JSStringHolder text(JSValueToStringCopy(context, origin, nullptr));
    return fromJSString(text.get());
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* webFrame, gpointer) {
    std::shared_ptr<PageBrowser> browser = browserOf(page);
    if (!browser || !renderer->handler)
        return;
    std::shared_ptr<PageFrame> frame = browser->frameFor(webFrame);
    // The previous document's context is gone even when WebKit hands out the same object again.
    PageBrowser::releaseContext(*frame);
    frame->context = globalContextOf(webFrame, world);
    if (!renderer->handler->AllowNativeObjects(securityOrigin(frame->context)))
        return;
    JSContextRef context = wrapJSContext(frame->context, frame);
    if (context)
        renderer->handler->OnContextCreated(browser, frame, context);
}

}  // namespace

}  // namespace engine::webkit

namespace engine {

std::wstring getProgramDirectory() {
    std::lock_guard<std::mutex> guard(webkit::programDirectoryLock);
    return webkit::programDirectory;
}

}  // namespace engine

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* userData) {
    using namespace engine::webkit;
    if (renderer)
        return;
    std::string pageLockPath;
    if (userData) {
        const char* directory = nullptr;
        const char* lock = nullptr;
        GVariantDict dict;
        g_variant_dict_init(&dict, const_cast<GVariant*>(userData));
        if (g_variant_dict_lookup(&dict, "program-directory", "&s", &directory)) {
            std::lock_guard<std::mutex> guard(programDirectoryLock);
            programDirectory = quoraxlib::toWide(directory, true);
            quoraxlib::setModuleDirectory(programDirectory);
        }
        GVariantIter* flags = nullptr;
        if (g_variant_dict_lookup(&dict, "flags", "a{sb}", &flags)) {
            const char* name = nullptr;
            gboolean value = FALSE;
            while (g_variant_iter_next(flags, "{&sb}", &name, &value))
                engine::setRendererFlag(name, value);
            g_variant_iter_free(flags);
        }
        if (g_variant_dict_lookup(&dict, kPageLockKey, "&s", &lock) && lock)
            pageLockPath = lock;
        g_variant_dict_clear(&dict);
    }
    attachThread(engine::ThreadId::RENDERER, g_main_context_default());
    renderer = new Renderer;
    renderer->pageLockPath = pageLockPath;
    renderer->app = engine::createRendererApp();
    if (renderer->app)
        renderer->handler = renderer->app->GetRenderProcessHandler();
    g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                     nullptr);
}
