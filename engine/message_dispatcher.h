// The dispatch of process messages by exact name, the same on both sides: a side is given the
// names it receives (app/messages.h lists them by direction) and each feature sets its own
// handlers. A name of the side without a handler yet is logged. One thread only: UI in the
// program, RENDERER in a web process.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/browser.h"
#include "engine/process_message.h"

namespace engine {

class MessageDispatcher {
public:
    using Handler = std::function<void(const BrowserRef&, const ProcessMessageRef&)>;

    // receiver names the side in log lines ("the program", "a web process").
    MessageDispatcher(std::vector<std::wstring> names, std::wstring receiver);

    // False for a name this side does not receive.
    bool setHandler(const std::wstring& name, Handler handler);
    // True when the name is one this side receives (handled, or logged without a handler).
    bool dispatch(const BrowserRef& browser, const ProcessMessageRef& message) const;

private:
    bool receives(const std::wstring& name) const;

    std::vector<std::wstring> names_;
    std::wstring receiver_;
    std::map<std::wstring, Handler> handlers_;
};

}  // namespace engine
