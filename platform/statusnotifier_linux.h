// Our StatusNotifierItem: one exported object with a well-known name, registered with the
// watcher, registered again whenever a watcher (re)appears.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace desktop {

class StatusNotifierItem {
public:
    StatusNotifierItem();
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // False, with nothing left on the bus, when no session bus or no watcher is there.
    // `onActivate` gets the activation token the host provided for it, or an empty one.
    bool start(const std::string& tip, const std::string& iconName, std::function<void(const std::string&)> onActivate);
    void stop();

    // The bus name the item is published under while started.
    const std::string& busName() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace desktop
