// Starting pavo-support-tool from the program's directory with a verb ("zip-logs" or
// "delete-data") and, when known, the main window's rectangle. The tool runs on its own; the
// program does not wait for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/windowplacement.h"

namespace shell {

struct SupportToolCommand {
    std::vector<std::wstring> argv;  // what is executed: no shell reads it
    std::wstring commandLine;        // the same as one text, for the log
};

// "\"<tool>\" <verb>", then " --parent-window <left> <top> <right> <bottom>" with a rectangle.
SupportToolCommand buildSupportToolCommand(const std::wstring& toolPath, const std::wstring& verb,
                                           const std::optional<WindowRect>& parentWindow);

// "pavo-support-tool" beside the program.
std::wstring supportToolPath();

// False (logged) when the process cannot be created.
bool AppStartSupportTool(const SupportToolCommand& command);

}  // namespace shell
