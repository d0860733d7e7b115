#include "browser/BrowserMessageDispatcher.h"

#include "app/messages.h"
#include "quoraxlib/log.h"

bool BrowserMessageDispatcher::setHandler(const std::wstring& name, Handler handler) {
    for (const messages::Message& row : messages::kTable) {
        if (row.direction == messages::Direction::ToProgram && row.name == name) {
            handlers_[name] = std::move(handler);
            return true;
        }
    }
    QLOG(L"%s is not a message the program receives.", name.c_str());
    return false;
}

bool BrowserMessageDispatcher::dispatch(const engine::BrowserRef& browser,
                                        const engine::ProcessMessageRef& message) const {
    if (!message)
        return false;
    const std::wstring& name = message->getName();
    for (const messages::Message& row : messages::kTable) {
        if (row.direction != messages::Direction::ToProgram || row.name != name)
            continue;
        const auto handler = handlers_.find(name);
        if (handler == handlers_.end() || !handler->second)
            QLOG(L"No handler for %s yet; ignored.", name.c_str());
        else
            handler->second(browser, message);
        return true;
    }
    return false;
}
