#include "jsbind/ModuleRegistry.h"

#include <map>

namespace {

std::map<quoraxlib::tstring, ModuleFactory>& modules() {
    static std::map<quoraxlib::tstring, ModuleFactory> registry;
    return registry;
}

}  // namespace

void registerModule(const quoraxlib::tstring& lowerCaseName, ModuleFactory factory) {
    modules()[lowerCaseName] = factory;
}

void unregisterModule(const quoraxlib::tstring& lowerCaseName) {
    modules().erase(lowerCaseName);
}

ModuleFactory findModule(const quoraxlib::tstring& lowerCaseName) {
    const auto it = modules().find(lowerCaseName);
    return it == modules().end() ? nullptr : it->second;
}
