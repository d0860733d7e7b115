// The program's dispatch of the messages its web processes send: exact names, in table order.
// Each name gets its handler from the part that performs it; until then a message is logged.
// UI thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "engine/browser.h"
#include "engine/process_message.h"

class BrowserMessageDispatcher {
public:
    using Handler = std::function<void(const engine::BrowserRef&, const engine::ProcessMessageRef&)>;

    // False for a name that is not a program-bound message of the table.
    bool setHandler(const std::wstring& name, Handler handler);
    // True when the name is one of the table's program-bound messages (handled or logged).
    bool dispatch(const engine::BrowserRef& browser, const engine::ProcessMessageRef& message) const;

private:
    std::map<std::wstring, Handler> handlers_;
};
