#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>

#include "engine/command_line.h"
#include "engine/engine.h"
#include "engine/renderer_flags.h"
#include "engine/webkit/gref.h"
#include "engine/webkit/page_end.h"
#include "engine/webkit/program_webkit.h"
#include "engine/webkit/reader_keys.h"
#include "engine/webkit/tasks_glib.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace engine::webkit {

namespace {

struct Program {
    GObjectPtr<WebKitWebContext> context;
    std::unique_ptr<WorkerThread> io;
    std::unique_ptr<WorkerThread> file;
    GMainLoop* loop = nullptr;
};

Program* program = nullptr;  // UI thread

// Above the Core's own limit (core/CoreObject.cpp), below the five seconds the support tool
// waits for the program.
constexpr unsigned kPageEndLimitMs = 4000;

// The custom schemes are secure (pages from them may use every API a https page may) and
// CORS-enabled, so fetch and XMLHttpRequest reach them.
class SecurityRegistrar final : public SchemeRegistrar {
public:
    explicit SecurityRegistrar(WebKitWebContext* context) : context_(context) {}

    bool addCustomScheme(const std::wstring& name, bool isStandard, bool isLocal, bool isDisplayIsolated) override {
        (void)isStandard;  // every scheme WebKit serves parses with host and path
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        const std::string scheme = quoraxlib::toNarrow(name, true);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        if (isLocal)
            webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
        if (isDisplayIsolated)
            webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
        return true;
    }

private:
    WebKitWebContext* context_;
};

int inspectorPort(const Settings& settings) {
    if (settings.remoteDebuggingPort > 0)
        return settings.remoteDebuggingPort;
    const CommandLineRef line = CommandLine::getProcessCommandLine();
    if (!line || !line->hasSwitch(L"remote-debugging-port"))
        return 0;
    const std::wstring text = line->getSwitchValue(L"remote-debugging-port");
    wchar_t* end = nullptr;
    const long port = std::wcstol(text.c_str(), &end, 10);
    if (text.empty() || *end != L'\0' || port < 1 || port > 65535) {
        QLOG(L"Ignoring the remote debugging port \"%s\": not a port number.", text.c_str());
        return 0;
    }
    return static_cast<int>(port);
}

// WebKit takes the inspector server from the environment when the web context is created; an
// open server lets any local process into the page, so it is only there when asked for.
void setInspectorServer(int port) {
    if (port <= 0) {
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        return;
    }
    const std::string address = quoraxlib::formatNarrowString("127.0.0.1:%d", port);
    g_setenv("WEBKIT_INSPECTOR_SERVER", address.c_str(), TRUE);
    QLOG(L"Remote inspector listening on %hs.", address.c_str());
}

std::wstring rendererDirectory(const Settings& settings) {
    if (!settings.rendererModuleDirectory.empty())
        return quoraxlib::normalizePath(settings.rendererModuleDirectory);
    return quoraxlib::normalizePath(quoraxlib::getProgramPartDirectory(L"renderer"));
}

// Just before each web process starts, so that it gets the renderer flags set by then.
void onInitializeWebExtensions(WebKitWebContext* context, gpointer) {
    // The web process runs WebKit's executable, so the module learns the program's directory here.
    const std::string programDirectory = quoraxlib::toNarrow(quoraxlib::getModuleDirectory(), true);
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "program-directory", "s", programDirectory.c_str());
    GVariantBuilder flags;
    g_variant_builder_init(&flags, G_VARIANT_TYPE("a{sb}"));
    for (const auto& [name, value] : rendererFlags())
        g_variant_builder_add(&flags, "{sb}", name.c_str(), value ? TRUE : FALSE);
    g_variant_dict_insert_value(&dict, "flags", g_variant_builder_end(&flags));
    g_variant_dict_insert(&dict, kPageLockKey, "s", pageLockPath().c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_dict_end(&dict));
}

void initializeExtensions(WebKitWebContext* context, const Settings& settings) {
    const std::string directory = quoraxlib::toNarrow(rendererDirectory(settings), true);
    webkit_web_context_set_web_extensions_directory(context, directory.c_str());
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(onInitializeWebExtensions), nullptr);
}

GObjectPtr<WebKitWebContext> createContext(WebKitWebsiteDataManager* manager, unsigned memoryLimitMiB) {
    if (memoryLimitMiB == 0)
        return GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager));
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, memoryLimitMiB);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    // A web process ended for its size would take the page, and the Core in it, with it.
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    auto context = GObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, "memory-pressure-settings", pressure, nullptr)));
    webkit_memory_pressure_settings_free(pressure);
    return context;
}

}  // namespace

WebKitWebContext* webContext() {
    return program ? program->context.get() : nullptr;
}

}  // namespace engine::webkit

namespace engine {

using namespace engine::webkit;

int executeProcess(const MainArgs& args, const AppRef& app) {
    (void)args;
    (void)app;
    return -1;
}

bool initialize(const MainArgs& args, const Settings& settings, const AppRef& app) {
    if (program) {
        QLOG(L"The engine is already initialised.");
        return false;
    }
    int argc = args.argc;
    char** argv = args.argv;
    if (!gtk_init_check(&argc, &argv)) {
        QLOG(L"Unable to open a display: GTK could not start.");
        return false;
    }
    askScreenReaderBeforeKeys();
    auto state = std::make_unique<Program>();
    attachThread(ThreadId::UI, g_main_context_default());
    state->io = std::make_unique<WorkerThread>(ThreadId::IO, L"PavoIO");
    state->file = std::make_unique<WorkerThread>(ThreadId::FILE, L"PavoFile");
    if (!state->io->start() || !state->file->start()) {
        QLOG(L"Unable to start the engine's IO and FILE threads.");
        return false;
    }

    setInspectorServer(inspectorPort(settings));
    const std::string cache = quoraxlib::toNarrow(settings.cachePath, true);
    const std::string data = quoraxlib::toNarrow(settings.websiteDataPath, true);
    GObjectPtr<WebKitWebsiteDataManager> manager = GObjectPtr<WebKitWebsiteDataManager>(
        settings.ephemeralData
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-cache-directory", cache.empty() ? nullptr : cache.c_str(),
                                              "base-data-directory", data.empty() ? nullptr : data.c_str(), nullptr));
    state->context = createContext(manager.get(), settings.webProcessMemoryLimitMiB);
    webkit_web_context_set_sandbox_enabled(state->context.get(), settings.noSandbox ? FALSE : TRUE);
    initializeExtensions(state->context.get(), settings);
    program = state.release();
    if (app) {
        SecurityRegistrar registrar(program->context.get());
        app->OnRegisterCustomSchemes(registrar);
    }
    return true;
}

void runMessageLoop() {
    if (!program)
        return;
    program->loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(program->loop);
    g_main_loop_unref(program->loop);
    program->loop = nullptr;
}

void quitMessageLoop() {
    if (!currentlyOn(ThreadId::UI)) {
        postTask(ThreadId::UI, [] { quitMessageLoop(); });
        return;
    }
    if (program && program->loop)
        g_main_loop_quit(program->loop);
}

void shutdown() {
    if (!program)
        return;
    destroyAllBrowsers();
    program->io->stop();
    program->file->stop();
    // Let the views' last work (their web processes ending) finish before the context goes;
    // the pages' own ends (a Core finishing its work) get a bounded time of their own.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    waitForPageEnds(kPageEndLimitMs);
    removePageLock();
    delete program;
    program = nullptr;
    detachThread(ThreadId::UI);
}

}  // namespace engine
