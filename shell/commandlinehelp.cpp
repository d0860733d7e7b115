#include "shell/commandlinehelp.h"

#include "app/check_version.h"
#include "quoraxlib/text.h"
#include "shell/AppStartup.h"

namespace shell {

namespace {

constexpr char kUsage[] =
    "Usage: pavo [OPTION]... [mailto:ADDRESS]\n"
    "Opens the Pavo mail window. When Pavo is already running, hands the address to its window.\n"
    "\n"
    "  --multi-threaded-message-loop  end the main loop through the program's own quit command\n"
    "  --cache-path=DIRECTORY         keep the web engine's cache in DIRECTORY\n"
    "  --remote-debugging-port=PORT   open the web inspector on 127.0.0.1:PORT\n"
    "  --help                         show this help and exit\n"
    "  --version                      show the version and exit\n"
    "GTK's own options (such as --display=DISPLAY) are taken as well.\n";

// The engine's switches, and GTK's, which gtk_init takes off the line later.
bool isKnownSwitch(const std::wstring& name) {
    static const wchar_t* const known[] = {L"multi-threaded-message-loop",
                                           L"cache-path",
                                           L"remote-debugging-port",
                                           L"display",
                                           L"screen",
                                           L"sync",
                                           L"name",
                                           L"class",
                                           L"gtk-module",
                                           L"g-fatal-warnings",
                                           L"gtk-debug",
                                           L"gtk-no-debug",
                                           L"gdk-debug",
                                           L"gdk-no-debug"};
    for (const wchar_t* switchName : known) {
        if (name == switchName)
            return true;
    }
    return false;
}

}  // namespace

std::optional<CommandLineAnswer> AppAnswerCommandLine(const engine::CommandLine& line) {
    if (line.hasSwitch(L"help"))
        return CommandLineAnswer{0, kUsage, {}};
    if (line.hasSwitch(L"version"))
        return CommandLineAnswer{0,
                                 "Pavo " + quoraxlib::toNarrow(kApplicationVersion, true) + " (" +
                                     quoraxlib::toNarrow(kBuildVersion, true) + ")\n",
                                 {}};
    for (const auto& [name, value] : line.getSwitches()) {
        if (!isKnownSwitch(name))
            return CommandLineAnswer{
                2, {}, "pavo: unknown option " + quoraxlib::toNarrow(L"--" + name, true) + "\n\n" + kUsage};
    }
    return std::nullopt;
}

}  // namespace shell
