// A browser for the engine-neutral code's tests: it records what is asked of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/browser.h"

class FakeBrowser final : public engine::Browser,
                          public engine::BrowserHost,
                          public std::enable_shared_from_this<FakeBrowser> {
public:
    FakeBrowser(int id, bool popup) : id_(id), popup_(popup) {}

    int getIdentifier() const override { return id_; }
    bool isSame(const engine::BrowserRef& other) const override { return other && other->getIdentifier() == id_; }
    bool isPopup() const override { return popup_; }
    engine::BrowserHostRef getHost() override { return shared_from_this(); }
    engine::FrameRef getMainFrame() override { return nullptr; }
    void reload() override {}
    bool sendProcessMessage(engine::ProcessId target, const engine::ProcessMessageRef& message) override {
        if (target == engine::ProcessId::WebProcess)
            sent.push_back(message);
        return true;
    }

    engine::BrowserRef getBrowser() override { return shared_from_this(); }
    void closeBrowser(bool force) override { closeRequests.push_back(force); }
    engine::NativeWidget getWindowHandle() override { return nullptr; }
    void setWindowTitle(const std::wstring& text) override { title = text; }
    void setFocus(bool) override {}
    void print() override {}
    void showDevTools(bool) override {}
    void closeDevTools() override {}

    std::vector<engine::ProcessMessageRef> sent;
    std::vector<bool> closeRequests;
    std::wstring title;

private:
    int id_;
    bool popup_;
};
