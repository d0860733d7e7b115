#include "shell/supporttoollaunch.h"

#include "quoraxlib/directories.h"
#include "quoraxlib/text.h"

namespace shell {

SupportToolCommand buildSupportToolCommand(const std::wstring& toolPath, const std::wstring& verb,
                                           const std::optional<WindowRect>& parentWindow) {
    SupportToolCommand command;
    command.argv = {toolPath, verb};
    command.commandLine = quoraxlib::formatString(L"\"%s\" %s", toolPath.c_str(), verb.c_str());
    if (parentWindow) {
        const WindowRect& rect = *parentWindow;
        command.argv.emplace_back(L"--parent-window");
        for (std::int32_t value : {rect.left, rect.top, rect.right, rect.bottom})
            command.argv.push_back(std::to_wstring(value));
        command.commandLine +=
            quoraxlib::formatString(L" --parent-window %d %d %d %d", rect.left, rect.top, rect.right, rect.bottom);
    }
    return command;
}

std::wstring supportToolPath() {
    return quoraxlib::joinPath(quoraxlib::getModuleDirectory(), L"pavo-support-tool");
}

}  // namespace shell
