// Browsers of the program: a WebKitWebView each, and the inspector windows as popups.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <utility>

#include "engine/engine.h"
#include "engine/tasks.h"
#include "engine/webkit/context_menu_webkit.h"
#include "engine/webkit/gref.h"
#include "engine/webkit/hardware_acceleration.h"
#include "engine/webkit/message_variant.h"
#include "engine/webkit/program_webkit.h"
#include "quoraxlib/log.h"

namespace engine::webkit {

namespace {

class ViewBrowser;

std::map<int, std::shared_ptr<Browser>> liveBrowsers;  // UI thread: created and not yet closed
int nextPopupId = 1 << 24;                             // UI thread; page identifiers stay far below

std::wstring wide(const char* text) {
    return text ? quoraxlib::toWide(text, true) : std::wstring();
}

void assertUI(const char* what) {
    if (!currentlyOn(ThreadId::UI))
        g_error("%s called off the UI thread", what);
}

class MainFrame final : public Frame {
public:
    MainFrame(std::weak_ptr<Browser> browser, WebKitWebView* view, std::int64_t id)
        : browser_(std::move(browser)), view_(view), id_(id) {}

    std::int64_t getIdentifier() const override { return id_; }
    bool isMain() const override { return true; }
    std::wstring getURL() const override {
        WebKitWebView* view = liveView();
        return view ? wide(webkit_web_view_get_uri(view)) : std::wstring();
    }
    void loadURL(const std::wstring& url) override {
        if (WebKitWebView* view = liveView())
            webkit_web_view_load_uri(view, quoraxlib::toNarrow(url, true).c_str());
    }
    BrowserRef getBrowser() const override { return browser_.lock(); }

private:
    WebKitWebView* liveView() const { return browser_.expired() ? nullptr : view_; }

    std::weak_ptr<Browser> browser_;
    WebKitWebView* view_;  // valid while the browser lives
    std::int64_t id_;
};

// The inspector's window of one view browser, counted as a popup browser of the same client.
class InspectorBrowser final : public Browser,
                               public BrowserHost,
                               public std::enable_shared_from_this<InspectorBrowser> {
public:
    InspectorBrowser(WebKitWebInspector* inspector, ClientRef client)
        : inspector_(inspector), client_(std::move(client)), id_(nextPopupId++) {}

    int getIdentifier() const override { return id_; }
    bool isSame(const BrowserRef& other) const override { return other && other->getIdentifier() == id_; }
    bool isPopup() const override { return true; }
    BrowserHostRef getHost() override { return shared_from_this(); }
    FrameRef getMainFrame() override { return nullptr; }
    // The inspector reloads, prints and inspects itself through its own user interface.
    void reload() override {}
    bool sendProcessMessage(ProcessId, const ProcessMessageRef&) override {
        QLOG(L"DevTools windows take no process messages.");
        return false;
    }

    BrowserRef getBrowser() override { return shared_from_this(); }
    void closeBrowser(bool) override {
        if (open_)
            webkit_web_inspector_close(inspector_);
    }
    NativeWidget getWindowHandle() override {
        return open_ ? static_cast<NativeWidget>(webkit_web_inspector_get_web_view(inspector_)) : nullptr;
    }
    void setWindowTitle(const std::wstring& title) override {
        GtkWidget* view = open_ ? GTK_WIDGET(webkit_web_inspector_get_web_view(inspector_)) : nullptr;
        GtkWidget* top = view ? gtk_widget_get_toplevel(view) : nullptr;
        if (top && GTK_IS_WINDOW(top))
            gtk_window_set_title(GTK_WINDOW(top), quoraxlib::toNarrow(title, true).c_str());
    }
    void setFocus(bool) override {}
    void print() override {}
    void showDevTools(bool) override {}
    void closeDevTools() override {}

    void opened() {
        open_ = true;
        liveBrowsers[id_] = shared_from_this();
        if (LifeSpanHandler* life = client_->getLifeSpanHandler())
            life->OnAfterCreated(shared_from_this());
    }
    void closed() {
        if (!open_)
            return;
        auto self = shared_from_this();
        open_ = false;
        // Closing the inspector cannot be refused, so DoClose's answer changes nothing.
        if (LifeSpanHandler* life = client_->getLifeSpanHandler()) {
            life->DoClose(self);
            life->OnBeforeClose(self);
        }
        liveBrowsers.erase(id_);
    }

private:
    WebKitWebInspector* inspector_;  // owned by the inspected view, which outlives this popup's window
    ClientRef client_;
    int id_;
    bool open_ = false;
};

// Answers one script dialog; later answers and answers after the first are ignored.
class ScriptDialogCallback final : public JSDialogCallback {
public:
    explicit ScriptDialogCallback(WebKitScriptDialog* dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
    ~ScriptDialogCallback() override {
        if (!answered_)
            answer(false, L"");
        webkit_script_dialog_unref(dialog_);
    }
    void Continue(bool success, const std::wstring& userInput) override {
        if (!answered_)
            answer(success, userInput);
    }
    // Inside the signal the answer is taken when the handler returns; later it closes the dialog.
    void leaveSignal() { inSignal_ = false; }

private:
    void answer(bool success, const std::wstring& userInput) {
        answered_ = true;
        switch (webkit_script_dialog_get_dialog_type(dialog_)) {
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                webkit_script_dialog_confirm_set_confirmed(dialog_, success);
                break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                webkit_script_dialog_prompt_set_text(dialog_,
                                                     success ? quoraxlib::toNarrow(userInput, true).c_str() : nullptr);
                break;
            default: break;
        }
        if (!inSignal_)
            webkit_script_dialog_close(dialog_);
    }

    WebKitScriptDialog* dialog_;
    bool answered_ = false;
    bool inSignal_ = true;
};

class ViewBrowser final : public Browser, public BrowserHost, public std::enable_shared_from_this<ViewBrowser> {
public:
    ViewBrowser(WebKitWebView* view, ClientRef client, bool popup = false)
        : view_(retainGObject(view)),
          client_(std::move(client)),
          id_(static_cast<int>(webkit_web_view_get_page_id(view))),
          popup_(popup) {}

    void attach() {
        frame_ = std::make_shared<MainFrame>(weak_from_this(), view_.get(), id_);
        g_object_set_data(G_OBJECT(view_.get()), "pavo-browser", this);
        WebKitWebView* view = view_.get();
        g_signal_connect(view, "close", G_CALLBACK(onClose), this);
        g_signal_connect(view, "destroy", G_CALLBACK(onDestroy), this);
        g_signal_connect(view, "notify::title", G_CALLBACK(onTitle), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
        g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);
        g_signal_connect(view, "context-menu-dismissed", G_CALLBACK(onContextMenuDismissed), this);
        g_signal_connect(view, "user-message-received", G_CALLBACK(onUserMessage), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(onTerminated), this);
        g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
        g_signal_connect(view, "create", G_CALLBACK(onCreate), this);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
        g_signal_connect(inspector, "open-window", G_CALLBACK(onInspectorOpen), this);
        g_signal_connect(inspector, "closed", G_CALLBACK(onInspectorClosed), this);
        g_signal_connect(inspector, "attach", G_CALLBACK(onInspectorAttach), this);
    }

    // Browser
    int getIdentifier() const override { return id_; }
    bool isSame(const BrowserRef& other) const override { return other && other->getIdentifier() == id_; }
    bool isPopup() const override { return popup_; }
    BrowserHostRef getHost() override { return shared_from_this(); }
    FrameRef getMainFrame() override { return frame_; }
    void reload() override {
        if (alive_)
            webkit_web_view_reload(view_.get());
    }
    bool sendProcessMessage(ProcessId target, const ProcessMessageRef& message) override {
        if (target != ProcessId::WebProcess || !message || !alive_) {
            QLOG(L"Unable to send %s: the browser is closed or the target is not its web process.",
                 message ? message->getName().c_str() : L"a message");
            return false;
        }
        return sendAsUserMessage(message, [this](const char* name, GVariant* parameters) {
            webkit_web_view_send_message_to_page(view_.get(), webkit_user_message_new(name, parameters), nullptr,
                                                 nullptr, nullptr);
        });
    }

    // BrowserHost
    BrowserRef getBrowser() override { return shared_from_this(); }
    void closeBrowser(bool force) override {
        if (!alive_)
            return;
        if (force)
            agreedToClose();
        else
            webkit_web_view_try_close(view_.get());  // runs beforeunload; "close" follows when it passes
    }
    NativeWidget getWindowHandle() override { return alive_ ? static_cast<NativeWidget>(view_.get()) : nullptr; }
    void setWindowTitle(const std::wstring& title) override {
        GtkWidget* top = alive_ ? gtk_widget_get_toplevel(GTK_WIDGET(view_.get())) : nullptr;
        if (top && GTK_IS_WINDOW(top))
            gtk_window_set_title(GTK_WINDOW(top), quoraxlib::toNarrow(title, true).c_str());
    }
    void setFocus(bool focus) override {
        if (alive_ && focus)
            gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
    }
    void print() override {
        if (!alive_)
            return;
        GObjectPtr<WebKitPrintOperation> operation =
            GObjectPtr<WebKitPrintOperation>(webkit_print_operation_new(view_.get()));
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_.get()));
        webkit_print_operation_run_dialog(operation.get(), top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    }
    void showDevTools(bool inspectElement) override {
        if (!alive_)
            return;
        if (inspectElement && inspectAction_) {
            g_action_activate(inspectAction_.get(), nullptr);
            return;
        }
        webkit_web_inspector_show(webkit_web_view_get_inspector(view_.get()));
    }
    void closeDevTools() override {
        if (alive_)
            webkit_web_inspector_close(webkit_web_view_get_inspector(view_.get()));
    }

    void createdAndLoad(const std::wstring& url) {
        if (!alive_)
            return;
        if (LifeSpanHandler* life = client_->getLifeSpanHandler())
            life->OnAfterCreated(shared_from_this());
        if (alive_ && !url.empty())
            webkit_web_view_load_uri(view_.get(), quoraxlib::toNarrow(url, true).c_str());
    }

    // A popup's window goes with its view.
    void destroyNow() {
        if (!alive_)
            return;
        GtkWidget* widget = GTK_WIDGET(view_.get());
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        gtk_widget_destroy(popup_ && top != widget ? top : widget);
    }

private:
    // The page agreed to close: the client decides whether the top-level window goes with it.
    void agreedToClose() {
        LifeSpanHandler* life = client_->getLifeSpanHandler();
        const bool keepWindow = life && life->DoClose(shared_from_this());
        GtkWidget* widget = GTK_WIDGET(view_.get());
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        if (!keepWindow && top != widget && GTK_IS_WINDOW(top))
            gtk_window_close(GTK_WINDOW(top));
        else
            gtk_widget_destroy(widget);
    }

    static ViewBrowser* self(gpointer data) { return static_cast<ViewBrowser*>(data); }

    static void onClose(WebKitWebView*, gpointer data) { self(data)->agreedToClose(); }

    static void onDestroy(GtkWidget*, gpointer data) {
        ViewBrowser* browser = self(data);
        if (!browser->alive_)
            return;
        auto keep = browser->shared_from_this();
        browser->alive_ = false;
        if (popup(browser))
            browser->inspectorBrowser_->closed();
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(browser->view_.get()), data);
        g_signal_handlers_disconnect_by_data(browser->view_.get(), data);
        g_object_set_data(G_OBJECT(browser->view_.get()), "pavo-browser", nullptr);
        if (LifeSpanHandler* life = browser->client_->getLifeSpanHandler())
            life->OnBeforeClose(keep);
        liveBrowsers.erase(browser->id_);
    }

    static bool popup(ViewBrowser* browser) { return static_cast<bool>(browser->inspectorBrowser_); }

    static void onTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
        if (DisplayHandler* display = self(data)->client_->getDisplayHandler())
            display->OnTitleChange(self(data)->shared_from_this(), wide(webkit_web_view_get_title(view)));
    }

    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        ViewBrowser* browser = self(data);
        if (event == WEBKIT_LOAD_STARTED) {
            browser->loadFailed_ = false;
            return;
        }
        if (event != WEBKIT_LOAD_FINISHED || browser->loadFailed_)
            return;
        int status = 0;
        if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view)) {
            if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
                status = static_cast<int>(webkit_uri_response_get_status_code(response));
        }
        if (LoadHandler* load = browser->client_->getLoadHandler())
            load->OnLoadEnd(browser->shared_from_this(), browser->frame_, status);
    }

    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        ViewBrowser* browser = self(data);
        browser->loadFailed_ = true;
        // The client cancelled this load itself; it is no error of the page's.
        if (std::exchange(browser->cancelledByClient_, false))
            return FALSE;
        if (LoadHandler* load = browser->client_->getLoadHandler())
            load->OnLoadError(browser->shared_from_this(), browser->frame_, error ? error->code : 0,
                              wide(error ? error->message : nullptr), wide(uri));
        return FALSE;
    }

    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        ViewBrowser* browser = self(data);
        JSDialogHandler* handler = browser->client_->getJSDialogHandler();
        if (!handler)
            return FALSE;
        auto callback = std::make_shared<ScriptDialogCallback>(dialog);
        const std::wstring message = wide(webkit_script_dialog_get_message(dialog));
        bool handled = false;
        bool suppress = false;
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_ALERT:
                handled = handler->OnJSDialog(browser->shared_from_this(), browser->frame_->getURL(),
                                              JSDialogType::Alert, message, L"", callback, suppress);
                break;
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                handled = handler->OnJSDialog(browser->shared_from_this(), browser->frame_->getURL(),
                                              JSDialogType::Confirm, message, L"", callback, suppress);
                break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                handled = handler->OnJSDialog(
                    browser->shared_from_this(), browser->frame_->getURL(), JSDialogType::Prompt, message,
                    wide(webkit_script_dialog_prompt_get_default_text(dialog)), callback, suppress);
                break;
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                handled = handler->OnBeforeUnloadDialog(browser->shared_from_this(), message, false, callback);
                break;
        }
        callback->leaveSignal();
        if (!handled && !suppress)
            return FALSE;
        return TRUE;
    }

    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                                  gpointer data) {
        ViewBrowser* browser = self(data);
        GAction* inspect = nullptr;
        offerContextMenu(browser->shared_from_this(), browser->client_->getContextMenuHandler(), menu, event, hit,
                         &inspect);
        browser->inspectAction_ = GObjectPtr<GAction>(inspect);
        return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
    }

    static void onContextMenuDismissed(WebKitWebView*, gpointer data) {
        // The inspect action acts on the dismissed menu's point; activating it is posted by
        // GTK before this runs, so it can go once the loop has turned.
        ViewBrowser* browser = self(data);
        std::weak_ptr<ViewBrowser> weak = browser->weak_from_this();
        postTask(ThreadId::UI, [weak] {
            if (auto alive = weak.lock())
                alive->inspectAction_.reset();
        });
    }

    static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* userMessage, gpointer data) {
        ViewBrowser* browser = self(data);
        auto message = ProcessMessage::create(wide(webkit_user_message_get_name(userMessage)));
        if (!fromVariant(webkit_user_message_get_parameters(userMessage), message->getArgumentList()))
            return FALSE;
        return browser->client_->OnProcessMessageReceived(browser->shared_from_this(), ProcessId::WebProcess, message)
                   ? TRUE
                   : FALSE;
    }

    static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        ViewBrowser* browser = self(data);
        QLOG(L"The web process of browser %d ended (reason %d).", browser->id_, static_cast<int>(reason));
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
            return;
        if (RequestHandler* requests = browser->client_->getRequestHandler())
            requests->OnRenderProcessTerminated(browser->shared_from_this());
    }

    static std::wstring requestUri(WebKitNavigationAction* action) {
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        return wide(request ? webkit_uri_request_get_uri(request) : nullptr);
    }

    // Sub-frames may load anything (they get no native objects unless trusted). The main frame
    // is checked at its document's response, the first point that knows the frame; mailto has
    // no response and is decided at the click. A link's new window is decided here and again at
    // "create", which window.open reaches without a decision.
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
        ViewBrowser* browser = self(data);
        RequestHandler* requests = browser->client_->getRequestHandler();
        if (!requests)
            return FALSE;
        bool cancel = false;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            const std::wstring url = requestUri(
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
            cancel = quoraxlib::startsWith(url, L"mailto:", true) &&
                     requests->OnBeforeBrowse(browser->shared_from_this(), url);
        } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            const std::wstring url = requestUri(
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
            cancel = !requests->OnBeforePopup(browser->shared_from_this(), url);
        } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
                const std::wstring url = wide(webkit_uri_request_get_uri(request));
                cancel = requests->OnBeforeBrowse(browser->shared_from_this(), url);
                browser->cancelledByClient_ = cancel;
            }
        }
        if (!cancel)
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Links with a target and window.open alike: a new window the client allows is a popup
    // browser of the same client in a window of its own, shown once WebKit has its first paint
    // ready. WebKit loads the address into it.
    static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
        ViewBrowser* opener = self(data);
        RequestHandler* requests = opener->client_->getRequestHandler();
        if (requests && !requests->OnBeforePopup(opener->shared_from_this(), requestUri(action)))
            return nullptr;
        GtkWidget* popupView = webkit_web_view_new_with_related_view(view);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_container_add(GTK_CONTAINER(window), popupView);
        auto popup = std::make_shared<ViewBrowser>(WEBKIT_WEB_VIEW(popupView), opener->client_, true);
        popup->attach();
        liveBrowsers[popup->getIdentifier()] = popup;
        g_signal_connect(popupView, "ready-to-show", G_CALLBACK(onReadyToShow), nullptr);
        if (LifeSpanHandler* life = opener->client_->getLifeSpanHandler())
            life->OnAfterCreated(popup);
        return popupView;
    }

    static void onReadyToShow(WebKitWebView* view, gpointer) {
        gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    }

    static gboolean onInspectorOpen(WebKitWebInspector* inspector, gpointer data) {
        ViewBrowser* browser = self(data);
        if (!browser->inspectorBrowser_) {
            browser->inspectorBrowser_ = std::make_shared<InspectorBrowser>(inspector, browser->client_);
            // The window exists once WebKit has opened it, after this handler.
            std::weak_ptr<InspectorBrowser> weak = browser->inspectorBrowser_;
            postTask(ThreadId::UI, [weak] {
                if (auto popupBrowser = weak.lock())
                    popupBrowser->opened();
            });
        }
        return FALSE;
    }

    static void onInspectorClosed(WebKitWebInspector*, gpointer data) {
        ViewBrowser* browser = self(data);
        if (auto popupBrowser = std::move(browser->inspectorBrowser_))
            popupBrowser->closed();
    }

    // DevTools always get a window of their own (they count as a popup browser).
    static gboolean onInspectorAttach(WebKitWebInspector*, gpointer) { return TRUE; }

    GObjectPtr<WebKitWebView> view_;
    ClientRef client_;
    int id_;
    std::shared_ptr<MainFrame> frame_;
    std::shared_ptr<InspectorBrowser> inspectorBrowser_;
    GObjectPtr<GAction> inspectAction_;  // WebKit's inspect-element action of the open context menu
    bool popup_;
    bool alive_ = true;
    bool loadFailed_ = false;
    bool cancelledByClient_ = false;  // the next load failure is the client's own cancel
};

}  // namespace

BrowserRef browserForView(WebKitWebView* view) {
    auto* browser = static_cast<ViewBrowser*>(g_object_get_data(G_OBJECT(view), "pavo-browser"));
    return browser ? browser->shared_from_this() : nullptr;
}

void destroyAllBrowsers() {
    std::map<int, std::shared_ptr<Browser>> browsers = liveBrowsers;
    for (auto& [id, browser] : browsers) {
        if (auto view = std::dynamic_pointer_cast<ViewBrowser>(browser))
            view->destroyNow();
    }
}

}  // namespace engine::webkit

namespace engine {

BrowserRef createBrowser(const WindowInfo& windowInfo, const ClientRef& client, const std::wstring& url,
                         const BrowserSettings& settings) {
    using namespace engine::webkit;
    assertUI("createBrowser");
    WebKitWebContext* context = webContext();
    if (!context || !client) {
        QLOG(L"Unable to create a browser: the engine is not initialised or there is no client.");
        return nullptr;
    }
    GObjectPtr<WebKitSettings> webSettings = GObjectPtr<WebKitSettings>(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(webSettings.get(), settings.developerTools);
    webkit_settings_set_enable_write_console_messages_to_stdout(webSettings.get(), settings.consoleToStandardOutput);
    webkit_settings_set_allow_file_access_from_file_urls(webSettings.get(), settings.fileAccessFromFileUrls);
    webkit_settings_set_allow_universal_access_from_file_urls(webSettings.get(), settings.universalAccessFromFileUrls);
    static const Acceleration acceleration = accelerationForThisMachine();
    if (acceleration != Acceleration::Default)
        webkit_settings_set_hardware_acceleration_policy(
            webSettings.get(), acceleration == Acceleration::Always ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // As the engine the program was made for: a page's script opens windows, and each one is
    // put to the client's OnBeforePopup.
    webkit_settings_set_javascript_can_open_windows_automatically(webSettings.get(), TRUE);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", webSettings.get(), nullptr));
    GtkWidget* container = static_cast<GtkWidget*>(windowInfo.parent);
    GtkWidget* window = nullptr;
    if (container && GTK_IS_CONTAINER(container)) {
        gtk_container_add(GTK_CONTAINER(container), view);
    } else {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), quoraxlib::toNarrow(windowInfo.windowName, true).c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
        gtk_container_add(GTK_CONTAINER(window), view);
    }
    auto browser = std::make_shared<ViewBrowser>(WEBKIT_WEB_VIEW(view), client);
    browser->attach();
    gtk_widget_show(view);
    if (window)
        gtk_widget_show(window);
    std::weak_ptr<ViewBrowser> weak = browser;
    postTask(ThreadId::UI, [weak, url] {
        if (auto created = weak.lock())
            created->createdAndLoad(url);
    });
    liveBrowsers[browser->getIdentifier()] = browser;
    return browser;
}

}  // namespace engine
