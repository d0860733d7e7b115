// A page for the object tests: a frame with an address and a browser that records the messages
// sent to the program.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/browser.h"

class FakeBrowser : public engine::Browser {
public:
    int getIdentifier() const override { return 1; }
    bool isSame(const engine::BrowserRef& other) const override { return other.get() == this; }
    bool isPopup() const override { return false; }
    engine::BrowserHostRef getHost() override { return nullptr; }
    engine::FrameRef getMainFrame() override { return nullptr; }
    void reload() override {}
    bool sendProcessMessage(engine::ProcessId target, const engine::ProcessMessageRef& message) override {
        EXPECT_EQ(target, engine::ProcessId::Program);
        sent.push_back(message);
        return canSend;
    }

    std::vector<engine::ProcessMessageRef> sent;
    bool canSend = true;
};

class FakeFrame : public engine::Frame {
public:
    FakeFrame(std::wstring url, engine::BrowserRef browser) : url_(std::move(url)), browser_(std::move(browser)) {}
    std::int64_t getIdentifier() const override { return 1; }
    bool isMain() const override { return true; }
    std::wstring getURL() const override { return url_; }
    void loadURL(const std::wstring&) override {}
    engine::BrowserRef getBrowser() const override { return browser_; }

private:
    std::wstring url_;
    engine::BrowserRef browser_;
};
