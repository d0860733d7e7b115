#include "engine/message_dispatcher.h"

#include <algorithm>

#include "quoraxlib/log.h"

namespace engine {

MessageDispatcher::MessageDispatcher(std::vector<std::wstring> names, std::wstring receiver)
    : names_(std::move(names)), receiver_(std::move(receiver)) {}

bool MessageDispatcher::receives(const std::wstring& name) const {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

bool MessageDispatcher::setHandler(const std::wstring& name, Handler handler) {
    if (!receives(name)) {
        QLOG(L"%s is not a message %s receives.", name.c_str(), receiver_.c_str());
        return false;
    }
    handlers_[name] = std::move(handler);
    return true;
}

bool MessageDispatcher::dispatch(const BrowserRef& browser, const ProcessMessageRef& message) const {
    if (!message || !receives(message->getName()))
        return false;
    const std::wstring& name = message->getName();
    const auto handler = handlers_.find(name);
    if (handler == handlers_.end() || !handler->second)
        QLOG(L"No handler for %s yet; ignored.", name.c_str());
    else
        handler->second(browser, message);
    return true;
}

}  // namespace engine
