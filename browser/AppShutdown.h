// The process-wide state of the close sequence: the two events the updater's callbacks wait on,
// the can-shut-down flag, the browser count and the one quit action that ends the loop.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace browser {

// Manual reset, initially unsignalled; never reset once signalled.
class ManualResetEvent {
public:
    void set();
    bool isSet() const;
    // Waits without time limit.
    void wait() const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool set_ = false;  // guarded by lock_
};

// Signalled when the main browser has answered a close request.
ManualResetEvent& mainBrowserCloseEvent();
// Signalled once the message loop has ended.
ManualResetEvent& mainExitEvent();

void setCanShutDown(bool value);
bool canShutDown();

// Browsers created minus browsers closed (UI thread).
int incrementBrowserCount();
int decrementBrowserCount();

// The entry installs how its loop ends; AppQuit ends it (from any thread). Without an action
// installed AppQuit logs and does nothing.
void setQuitAction(std::function<void()> action);
void AppQuit();

}  // namespace browser
