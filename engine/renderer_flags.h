// Flags the program hands to each web process it starts, for what the renderer side cannot find
// out itself (whether the window's tray icon is shown). The program sets them before its first
// browser; a web process reads the ones it was started with.
#pragma once

#include <map>
#include <string>

namespace engine {

// Program side: web processes started from now on get the flag. Renderer side: the engine
// records the flags its process was started with. Any thread.
void setRendererFlag(const std::string& name, bool value);
// The flag as set, `fallback` when it was never set.
bool getRendererFlag(const std::string& name, bool fallback);
// Every flag set so far.
std::map<std::string, bool> rendererFlags();

}  // namespace engine
