#include "shell/MainWindow.h"

#include <gtk/gtk.h>

#include <memory>

#include "app/appfuncs.h"
#include "app/messages.h"
#include "app/minimizetotray.h"
#include "browser/PavoCefHandler.h"
#include "browser/PavoCefHandlerDesktop.h"
#include "browser/installcore_handler.h"
#include "engine/command_line.h"
#include "engine/engine.h"
#include "engine/renderer_flags.h"
#include "engine/tasks.h"
#include "platform/appicon.h"
#include "platform/focuscycle.h"
#include "platform/mainwindow.h"
#include "platform/notification.h"
#include "platform/opener.h"
#include "platform/trayicon.h"
#include "platform/updater.h"
#include "quoraxlib/gobject_ptr_glib.h"
#include "quoraxlib/log.h"
#include "shell/MainWindowDialogs.h"
#include "shell/MainWindowMenu.h"
#include "shell/MainWindowPlacement.h"
#include "shell/supporttoollaunch.h"

namespace shell {

using browser::createPavoCefHandlerDesktop;
using browser::installCoreInstallHandler;
using browser::installDesktopMessageHandlers;
using browser::PavoCefHandler;

namespace {

// UI thread only.
struct MainWindowState {
    GtkWidget* window = nullptr;
    std::unique_ptr<desktop::TrayIcon> tray;
    bool minimizeToTray = false;
    bool hiddenToTray = false;
    bool trayIconShown = false;
};

MainWindowState state;

void restoreWindow() {
    state.hiddenToTray = false;
    gtk_widget_show(state.window);
    gtk_window_deiconify(GTK_WINDOW(state.window));
    gtk_window_present(GTK_WINDOW(state.window));
}

// On Wayland a window comes to the front only with an activation token from what the user acted
// on (another start of the program, the tray, a notification); GTK hands it to the compositor
// when the window is presented next.
void takeActivationToken(const std::string& activationToken) {
    if (activationToken.empty())
        return;
    QLOG(L"Coming to the front with an activation token.");
    gtk_window_set_startup_id(GTK_WINDOW(state.window), activationToken.c_str());
}

void bringToFront(const std::string& activationToken) {
    takeActivationToken(activationToken);
    GdkWindow* shown = gtk_widget_get_window(state.window);
    const bool minimized = shown && (gdk_window_get_state(shown) & GDK_WINDOW_STATE_ICONIFIED);
    if (PavoCefHandler::getInstance() && (minimized || state.hiddenToTray))
        restoreWindow();
    else
        gtk_window_present(GTK_WINDOW(state.window));
}

void hideToTray() {
    state.hiddenToTray = true;
    gtk_widget_hide(state.window);
}

// The support tool ends this program, so the browsers close once it has started.
void runSupportTool(const wchar_t* title, const wchar_t* question, const wchar_t* verb, const wchar_t* failure) {
    if (!AppAskOkCancel(state.window, title, question))
        return;
    const SupportToolCommand command =
        buildSupportToolCommand(supportToolPath(), verb, AppGetWindowScreenRect(state.window));
    if (!AppStartSupportTool(command)) {
        AppShowErrorBox(state.window, L"Pavo Support Tool Error", failure);
        return;
    }
    if (const std::shared_ptr<PavoCefHandler> handler = PavoCefHandler::getInstance())
        handler->closeAllBrowsers(false);
}

void runTroubleshooting() {
    switch (AppRunTroubleshootingDialog(state.window)) {
        case kTroubleshootingZipLogs:
            runSupportTool(L"Zip Log Files",
                           L"This will close Pavo and create a zip archive of its log files on the desktop. "
                           L"Do you want to continue?",
                           L"zip-logs", L"Unable to run Pavo Support Tool to zip the Pavo log files.");
            break;
        case kTroubleshootingDeleteData:
            runSupportTool(L"Delete Data", L"This will close Pavo and delete its data files. Do you want to continue?",
                           L"delete-data", L"Unable to run Pavo Support Tool to delete Pavo data.");
            break;
        default: break;
    }
}

void runCommand(int id) {
    const std::shared_ptr<PavoCefHandler> handler = PavoCefHandler::getInstance();
    const engine::BrowserRef browser = handler ? handler->GetBrowser() : nullptr;
    switch (id) {
        case command::kAbout: AppRunAboutBox(state.window); return;
        case command::kSupportWebSite: desktop::shellOpenUrl(kSupportWebSiteUrl); return;
        case command::kCredits: desktop::shellOpenUrl(kCreditsUrl); return;
        case command::kTroubleshooting: runTroubleshooting(); return;
        case command::kCheckForUpdates:
            if (!getUpdateUrlSetting().empty())
                desktop::updaterCheckUpdateWithUI();
            return;
        default: break;
    }
    if (!browser) {
        QLOG(L"Command %d ignored: there is no main browser.", id);
        return;
    }
    switch (id) {
        case command::kExit: handler->closeAllBrowsersWithin(browser::kCloseSaveLimitMs, false); break;
        case command::kDeveloperTools: handler->showDevTools(browser, false); break;
        case command::kReloadStartupPage:
            if (engine::FrameRef frame = browser->getMainFrame())
                frame->loadURL(getUiUrlSetting());
            break;
        case command::kPrint:
            if (engine::BrowserHostRef host = browser->getHost())
                host->print();
            break;
        case command::kNetworkTest: {
            auto message = engine::ProcessMessage::create(messages::kNetworkTestRequest);
            message->getArgumentList().setInt(0, kNetworkTestValue);
            browser->sendProcessMessage(engine::ProcessId::WebProcess, message);
            break;
        }
        default: break;
    }
}

// The command runs once the item's activation has returned: a modal box run inside it would hold
// up whatever activated the item, and an accessibility tool's action call waits for it, and with
// it every other call into this program's accessibility tree.
void onMenuItem(GtkMenuItem*, gpointer id) {
    g_idle_add(
        [](gpointer command) -> gboolean {
            runCommand(GPOINTER_TO_INT(command));
            return G_SOURCE_REMOVE;
        },
        id);
}

GtkWidget* buildMenuBar() {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const MenuSpec& spec : buildMainMenu(getDebugSetting(), !getUpdateUrlSetting().empty())) {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonicLabel(spec.label).c_str());
        GtkWidget* menu = gtk_menu_new();
        for (const MenuItemSpec& item : spec.items) {
            GtkWidget* entry = gtk_menu_item_new_with_mnemonic(mnemonicLabel(item.label).c_str());
            gtk_widget_set_sensitive(entry, item.enabled);
            g_signal_connect(entry, "activate", G_CALLBACK(onMenuItem), GINT_TO_POINTER(item.command));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
}

gboolean onAboutAccelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer) {
    runCommand(command::kAbout);
    return TRUE;
}

// Alt+"?" and Alt+"/" both open the About box; "?" is a shifted key on most layouts.
GtkAccelGroup* buildAccelerators() {
    GtkAccelGroup* group = gtk_accel_group_new();
    const struct {
        guint key;
        GdkModifierType modifiers;
    } keys[] = {{GDK_KEY_question, GDK_MOD1_MASK},
                {GDK_KEY_question, GdkModifierType(GDK_MOD1_MASK | GDK_SHIFT_MASK)},
                {GDK_KEY_slash, GDK_MOD1_MASK}};
    for (const auto& key : keys)
        gtk_accel_group_connect(group, key.key, key.modifiers, GtkAccelFlags(0),
                                g_cclosure_new(G_CALLBACK(onAboutAccelerator), nullptr, nullptr));
    return group;
}

// Without a tray host there is no icon to come back from, so the window is never hidden then.
bool hidesToTray() {
    return state.minimizeToTray && state.trayIconShown;
}

// The title bar's close hides the window when minimise-to-tray is on; otherwise the first close
// only asks the main browser to close (its beforeunload may refuse), and the window goes once
// the browser has agreed.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
    const std::shared_ptr<PavoCefHandler> handler = PavoCefHandler::getInstance();
    const bool closing = handler && handler->isClosing();
    if (handler && !closing && hidesToTray()) {
        hideToTray();
        return TRUE;
    }
    const engine::BrowserRef browser = handler ? handler->GetBrowser() : nullptr;
    if (handler && !closing && browser) {
        if (engine::BrowserHostRef host = browser->getHost())
            host->closeBrowser(false);
        return TRUE;
    }
    AppSaveWindowPosition(AppGetWindowPlacement(state.window));
    return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer) {
    if (hidesToTray() && (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
        hideToTray();
    return FALSE;
}

void onDestroy(GtkWidget*, gpointer) {
    state.window = nullptr;
    desktop::setMainWindow(nullptr);
}

void onTrayActivate(const std::string& activationToken) {
    if (!state.window || !(state.minimizeToTray || state.hiddenToTray))
        return;
    takeActivationToken(activationToken);
    restoreWindow();
}

void onNotificationActivate(const std::string& activationToken) {
    if (state.window)
        bringToFront(activationToken);
}

void addTrayIcon() {
    state.tray = std::make_unique<desktop::TrayIcon>();
    state.trayIconShown = state.tray->add(L"Pavo", desktop::kAppIconName, onTrayActivate);
    if (!state.trayIconShown)
        QLOG(L"Problem creating system tray notification icon.");
}

}  // namespace

bool AppCreateMainWindow(const std::wstring& uiUrl, const engine::BrowserSettings& settings) {
    state.minimizeToTray = AppRegGetMinimizeToTray();
    const std::optional<WindowPlacement> saved = AppReadWindowPosition();
    desktop::useAppIcon();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window)
        return false;
    gtk_window_set_title(GTK_WINDOW(window), "Pavo");
    gtk_window_set_role(GTK_WINDOW(window), "PAVO");
    gtk_window_set_icon_name(GTK_WINDOW(window), desktop::kAppIconName);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(layout), buildMenuBar(), FALSE, FALSE, 0);
    // The browser's view fills this holder, below the menu bar.
    GtkWidget* holder = gtk_event_box_new();
    gtk_box_pack_start(GTK_BOX(layout), holder, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), layout);
    desktop::cycleFocusWithin(window);
    const quoraxlib::GObjectPtr<GtkAccelGroup> accelerators(buildAccelerators());
    gtk_window_add_accel_group(GTK_WINDOW(window), accelerators.get());
    AppTrackWindowPlacement(window);
    g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), nullptr);

    auto handler = std::make_shared<PavoCefHandler>(
        createPavoCefHandlerDesktop([] { state.minimizeToTray = AppRegGetMinimizeToTray(); }));
    installDesktopMessageHandlers(*handler);
    installCoreInstallHandler(*handler);
    PavoCefHandler::setInstance(handler);
    // Before the browser, whose web process learns whether the icon is there.
    addTrayIcon();
    engine::setRendererFlag(messages::kTrayIconShownFlag, state.trayIconShown);
    engine::WindowInfo info;
    info.parent = holder;
    if (!engine::createBrowser(info, handler, uiUrl, settings)) {
        AppRemoveTrayIcon();
        PavoCefHandler::setInstance(nullptr);
        gtk_widget_destroy(window);
        return false;
    }
    state.window = window;
    desktop::setMainWindow(window);
    desktop::setNotificationActivation(onNotificationActivate);
    if (saved)
        AppApplyWindowPlacement(window, *saved);
    // Shown by the loop after the task createBrowser posted, which begins the page's load: the
    // web process then starts while the window is realised instead of after it, as in a plain
    // WebKit window.
    engine::postTask(engine::ThreadId::UI, [] {
        if (state.window)
            gtk_widget_show_all(state.window);
    });
    return true;
}

void AppMainWindowHandOver(const std::vector<std::wstring>& arguments, const std::string& activationToken) {
    // Switches are the engine's; the address is the first plain argument, as at start-up.
    std::vector<std::wstring> line{L"pavo"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    engine::CommandLine parsed;
    parsed.initFromList(line);
    if (parsed.hasArguments() && quoraxlib::startsWith(parsed.getArguments().front(), L"mailto:", true))
        PavoCefHandler::openComposerWindow(parsed.getArguments().front());
    if (state.window)
        bringToFront(activationToken);
}

void AppRemoveTrayIcon() {
    if (state.trayIconShown && state.tray && state.tray->remove())
        state.trayIconShown = false;
}

}  // namespace shell
