#include "engine/webkit/url_request_schemes.h"

#include <map>
#include <mutex>

namespace engine::webkit {

namespace {

std::mutex schemesLock;
std::map<std::wstring, SchemeHandlerFactoryRef> schemes;  // guarded by schemesLock

}  // namespace

void setRequestScheme(const std::wstring& scheme, const SchemeHandlerFactoryRef& factory) {
    std::lock_guard<std::mutex> guard(schemesLock);
    if (factory)
        schemes[scheme] = factory;
    else
        schemes.erase(scheme);
}

SchemeHandlerFactoryRef requestSchemeFactory(const std::wstring& scheme) {
    std::lock_guard<std::mutex> guard(schemesLock);
    const auto found = schemes.find(scheme);
    return found == schemes.end() ? nullptr : found->second;
}

}  // namespace engine::webkit
