// What the program answers on its command line before anything starts: --help, --version,
// and a switch that neither the program nor GTK knows. Such a run opens no window and hands
// nothing over to a running instance.
#pragma once

#include <optional>
#include <string>

#include "engine/command_line.h"

namespace shell {

struct CommandLineAnswer {
    int exitCode = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// Nothing when the program should start.
std::optional<CommandLineAnswer> AppAnswerCommandLine(const engine::CommandLine& line);

}  // namespace shell
