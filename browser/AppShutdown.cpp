#include "browser/AppShutdown.h"

#include <atomic>

#include "quoraxlib/log.h"

namespace browser {

namespace {

std::atomic<bool> canShutDownFlag{false};
std::atomic<int> browserCount{0};
std::mutex quitLock;
std::function<void()> quitAction;  // guarded by quitLock

}  // namespace

void ManualResetEvent::set() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        set_ = true;
    }
    changed_.notify_all();
}

bool ManualResetEvent::isSet() const {
    std::lock_guard<std::mutex> guard(lock_);
    return set_;
}

void ManualResetEvent::wait() const {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return set_; });
}

ManualResetEvent& mainBrowserCloseEvent() {
    static ManualResetEvent event;
    return event;
}

ManualResetEvent& mainExitEvent() {
    static ManualResetEvent event;
    return event;
}

void setCanShutDown(bool value) {
    canShutDownFlag = value;
}

bool canShutDown() {
    return canShutDownFlag;
}

int incrementBrowserCount() {
    return ++browserCount;
}

int decrementBrowserCount() {
    return --browserCount;
}

void setQuitAction(std::function<void()> action) {
    std::lock_guard<std::mutex> guard(quitLock);
    quitAction = std::move(action);
}

void AppQuit() {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> guard(quitLock);
        action = quitAction;
    }
    if (!action) {
        QLOG(L"No message loop to quit.");
        return;
    }
    action();
}

}  // namespace browser
