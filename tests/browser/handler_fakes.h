// Small fakes of the engine's browser, host, frame, menu and dialog callback that record what
// the code under test asked of them.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/browser.h"
#include "engine/client.h"

// One log shared by the fakes, so a test can check the order of calls across browsers.
using CallLog = std::shared_ptr<std::vector<std::string>>;

class FakeFrame final : public engine::Frame {
public:
    std::int64_t getIdentifier() const override { return 1; }
    bool isMain() const override { return true; }
    std::wstring getURL() const override { return loads.empty() ? std::wstring() : loads.back(); }
    void loadURL(const std::wstring& url) override { loads.push_back(url); }
    engine::BrowserRef getBrowser() const override { return nullptr; }

    std::vector<std::wstring> loads;
};

class RecordingBrowser final : public engine::Browser,
                               public engine::BrowserHost,
                               public std::enable_shared_from_this<RecordingBrowser> {
public:
    RecordingBrowser(int id, bool popup, CallLog log) : id_(id), popup_(popup), log_(std::move(log)) {}

    int getIdentifier() const override { return id_; }
    bool isSame(const engine::BrowserRef& other) const override { return other && other->getIdentifier() == id_; }
    bool isPopup() const override { return popup_; }
    engine::BrowserHostRef getHost() override { return shared_from_this(); }
    engine::FrameRef getMainFrame() override { return frame; }
    void reload() override {}
    bool sendProcessMessage(engine::ProcessId, const engine::ProcessMessageRef& message) override {
        sent.push_back(message);
        return true;
    }

    engine::BrowserRef getBrowser() override { return shared_from_this(); }
    void closeBrowser(bool force) override { record("close " + std::to_string(id_) + (force ? " force" : "")); }
    engine::NativeWidget getWindowHandle() override { return nullptr; }
    void setWindowTitle(const std::wstring& title) override { titles.push_back(title); }
    void setFocus(bool) override {}
    void print() override {}
    void showDevTools(bool inspectElement) override {
        record(inspectElement ? "inspect " + std::to_string(id_) : "devtools " + std::to_string(id_));
    }
    void closeDevTools() override { record("close devtools " + std::to_string(id_)); }

    std::shared_ptr<FakeFrame> frame = std::make_shared<FakeFrame>();
    std::vector<engine::ProcessMessageRef> sent;
    std::vector<std::wstring> titles;

private:
    void record(const std::string& call) { log_->push_back(call); }

    int id_;
    bool popup_;
    CallLog log_;
};

// A menu as a list of items; separators have the identifier -1.
class FakeMenu final : public engine::MenuModel {
public:
    struct Item {
        int id;
        std::wstring label;
        bool operator==(const Item&) const = default;
        friend void PrintTo(const Item& item, std::ostream* out) {
            *out << item.id << " \"" << std::string(item.label.begin(), item.label.end()) << "\"";
        }
    };

    explicit FakeMenu(std::vector<Item> items) : items(std::move(items)) {}

    int getCount() const override { return static_cast<int>(items.size()); }
    int getCommandIdAt(int index) const override { return inRange(index) ? items[index].id : -1; }
    bool isSeparatorAt(int index) const override { return inRange(index) && items[index].id == -1; }
    bool removeAt(int index) override {
        if (!inRange(index))
            return false;
        items.erase(items.begin() + index);
        return true;
    }
    bool remove(int commandId) override {
        for (int i = 0; i < getCount(); ++i) {
            if (items[i].id == commandId && commandId != -1)
                return removeAt(i);
        }
        return false;
    }
    bool addItem(int commandId, const std::wstring& label) override {
        items.push_back({commandId, label});
        return true;
    }
    bool addSeparator() override {
        items.push_back({-1, L""});
        return true;
    }

    std::vector<Item> items;

private:
    bool inRange(int index) const { return index >= 0 && index < getCount(); }
};

class FakeDialogCallback final : public engine::JSDialogCallback {
public:
    void Continue(bool success, const std::wstring& userInput) override { answers.push_back({success, userInput}); }

    struct Answer {
        bool success;
        std::wstring input;
    };
    std::vector<Answer> answers;
};
