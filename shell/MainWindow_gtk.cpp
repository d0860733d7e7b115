#include "shell/MainWindow.h"

#include <gtk/gtk.h>

#include "browser/PavoCefHandler.h"
#include "engine/command_line.h"
#include "engine/engine.h"
#include "platform/mainwindow.h"
#include "quoraxlib/log.h"

namespace {

GtkWidget* mainWindow = nullptr;  // UI thread

// The first close only asks the main browser to close (its beforeunload may refuse); the
// window goes once the browser has agreed.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
    const std::shared_ptr<PavoCefHandler> handler = PavoCefHandler::getInstance();
    const engine::BrowserRef browser = handler ? handler->GetBrowser() : nullptr;
    if (handler && !handler->isClosing() && browser) {
        if (engine::BrowserHostRef host = browser->getHost())
            host->closeBrowser(false);
        return TRUE;
    }
    return FALSE;
}

void onDestroy(GtkWidget*, gpointer) {
    mainWindow = nullptr;
    win::setMainWindow(nullptr);
}

}  // namespace

bool AppCreateMainWindow(const std::wstring& uiUrl, const engine::BrowserSettings& settings) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window)
        return false;
    gtk_window_set_title(GTK_WINDOW(window), "Pavo");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), nullptr);

    auto handler = std::make_shared<PavoCefHandler>();
    PavoCefHandler::setInstance(handler);
    engine::WindowInfo info;
    info.parent = window;
    if (!engine::createBrowser(info, handler, uiUrl, settings)) {
        gtk_widget_destroy(window);
        return false;
    }
    mainWindow = window;
    win::setMainWindow(window);
    gtk_widget_show(window);
    return true;
}

void AppMainWindowHandOver(const std::vector<std::wstring>& arguments, const std::string& activationToken) {
    // Switches are the engine's; the address is the first plain argument, as at start-up.
    std::vector<std::wstring> line{L"pavo"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    engine::CommandLine parsed;
    parsed.initFromList(line);
    if (parsed.hasArguments() && quoraxlib::startsWith(parsed.getArguments().front(), L"mailto:", true))
        PavoCefHandler::OpenComposerWindow(parsed.getArguments().front());
    if (!mainWindow)
        return;
    if (!activationToken.empty())
        gtk_window_set_startup_id(GTK_WINDOW(mainWindow), activationToken.c_str());
    gtk_window_deiconify(GTK_WINDOW(mainWindow));
    gtk_window_present(GTK_WINDOW(mainWindow));
}
