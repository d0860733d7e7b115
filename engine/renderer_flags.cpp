#include "engine/renderer_flags.h"

#include <mutex>

namespace engine {
namespace {

std::mutex flagsLock;
std::map<std::string, bool> flags;  // guarded by flagsLock

}  // namespace

void setRendererFlag(const std::string& name, bool value) {
    std::lock_guard<std::mutex> guard(flagsLock);
    flags[name] = value;
}

bool getRendererFlag(const std::string& name, bool fallback) {
    std::lock_guard<std::mutex> guard(flagsLock);
    const auto found = flags.find(name);
    return found == flags.end() ? fallback : found->second;
}

std::map<std::string, bool> rendererFlags() {
    std::lock_guard<std::mutex> guard(flagsLock);
    return flags;
}

}  // namespace engine
