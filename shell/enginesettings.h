// The engine's global settings from the process command line and the configuration.
#pragma once

#include "engine/command_line.h"
#include "engine/settings.h"
#include "quoraxlib/text.h"

namespace shell {

inline constexpr int kDebugInspectorPort = 8088;
// The page and the Core at rest on a large mailbox stay well below a third of it (above it
// WebKit collects garbage whenever it can, which wakes an idle program every second); a first
// sync of thousands of messages leaves garbage far above half of it, given back then.
inline constexpr unsigned kWebProcessMemoryLimitMiB = 600;

// Fills settings from the command line; does nothing when there is none. The inspector port
// 8088 is only opened with debug on: an open inspector lets any local process into the page.
// The "remote-debugging-port" switch leaves the port 0 (the engine reads the switch itself).
// An empty productDirectory (no usable data directory) keeps website data and cache in memory.
// The web process's memory limit is kWebProcessMemoryLimitMiB.
void AppBuildEngineSettings(engine::Settings& settings, const engine::CommandLineRef& commandLine, bool debug,
                            const quoraxlib::tstring& productDirectory);

}  // namespace shell
