#include "browser/filedrop.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "app/messages.h"
#include "app/origin.h"
#include "app/trustedorigins.h"
#include "platform/dialogs.h"
#include "quoraxlib/gobject_ptr_glib.h"
#include "quoraxlib/log.h"

namespace browser {

namespace {

using quoraxlib::GCharPtr;
using quoraxlib::GObjectPtr;
using quoraxlib::tstring;

bool isThisComputer(const char* host) {
    return !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0 || std::strcmp(host, g_get_host_name()) == 0;
}

// What the engine fetched of the drag under the pointer: it asks for the data as the drag
// enters, and the drop itself carries none.
struct FileDrops {
    std::weak_ptr<engine::Browser> browser;
    GObjectPtr<GdkDragContext> context;  // the drag the URIs belong to
    std::vector<std::string> uris;
};

void onDataReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                    gpointer user) {
    auto* drops = static_cast<FileDrops*>(user);
    if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list"))
        return;
    drops->context = quoraxlib::retainGObject(context);
    drops->uris.clear();
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** uri = uris; uri && *uri; ++uri)
        drops->uris.emplace_back(*uri);
    g_strfreev(uris);
}

gboolean onDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer user) {
    auto* drops = static_cast<FileDrops*>(user);
    if (drops->context.get() != context)
        return FALSE;
    drops->context.reset();
    const std::vector<std::string> uris = std::move(drops->uris);
    drops->uris.clear();
    std::vector<tstring> paths;
    if (!desktop::parseOpenFilenameResults(droppedFilePaths(uris), true, paths)) {
        QLOG(L"A drop of %d items named no local file; it is left to the page.", static_cast<int>(uris.size()));
        return FALSE;
    }
    const engine::BrowserRef browser = drops->browser.lock();
    const engine::FrameRef frame = browser ? browser->getMainFrame() : nullptr;
    const tstring origin = frame ? originOf(frame->getURL()) : tstring();
    if (!isTrustedOrigin(origin)) {
        QLOG(L"Dropped files are not handed to the untrusted origin %s.", origin.c_str());
        return FALSE;
    }
    auto message = engine::ProcessMessage::create(messages::kFilesDroppedRequest);
    engine::ArgumentList& list = message->getArgumentList();
    list.setInt(0, x);
    list.setInt(1, y);
    for (std::size_t i = 0; i < paths.size(); ++i)
        list.setString(i + 2, paths[i]);
    browser->sendProcessMessage(engine::ProcessId::WebProcess, message);
    // The engine goes on with the page's drop event, which the page may cancel.
    return FALSE;
}

}  // namespace

std::vector<tstring> droppedFilePaths(const std::vector<std::string>& uris) {
    std::vector<tstring> paths;
    for (const std::string& uri : uris) {
        GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
        if (!scheme || g_ascii_strcasecmp(scheme.get(), "file") != 0)
            continue;
        gchar* rawHost = nullptr;
        GCharPtr path(g_filename_from_uri(uri.c_str(), &rawHost, nullptr));
        const GCharPtr host(rawHost);
        struct stat info;
        if (!path || !isThisComputer(host.get()) || stat(path.get(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        paths.push_back(quoraxlib::toWide(path.get(), true));
    }
    return paths;
}

void acceptFileDrops(const engine::BrowserRef& browser) {
    const engine::BrowserHostRef host = browser ? browser->getHost() : nullptr;
    GtkWidget* view = host ? static_cast<GtkWidget*>(host->getWindowHandle()) : nullptr;
    if (!view)
        return;
    auto* drops = new FileDrops{browser, nullptr, {}};
    g_object_set_data_full(G_OBJECT(view), "pavo-file-drops", drops,
                           [](gpointer data) { delete static_cast<FileDrops*>(data); });
    // Before the engine's own handlers, which run last.
    g_signal_connect(view, "drag-data-received", G_CALLBACK(onDataReceived), drops);
    g_signal_connect(view, "drag-drop", G_CALLBACK(onDrop), drops);
}

}  // namespace browser
