#include "shell/supporttoollaunch.h"

#include <glib.h>

#include <string>
#include <vector>

#include "quoraxlib/log.h"

namespace shell {

bool AppStartSupportTool(const SupportToolCommand& command) {
    if (command.argv.empty())
        return false;
    std::vector<std::string> arguments;
    for (const std::wstring& argument : command.argv)
        arguments.push_back(quoraxlib::toNarrow(argument, true));
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The child is reaped by GLib and gets no descriptor beyond the standard three.
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
        QLOG(L"Unable to start %s: %s", command.commandLine.c_str(),
             quoraxlib::toWide(error ? error->message : "", true).c_str());
        g_clear_error(&error);
        return false;
    }
    QLOG(L"Started %s", command.commandLine.c_str());
    return true;
}

}  // namespace shell
