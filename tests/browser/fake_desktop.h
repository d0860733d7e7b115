// A desktop for the client handler's tests: it records message boxes (answered from a queue,
// Cancel when it runs out), delayed tasks (run when the test says), opened addresses and the
// browsers it was asked to watch.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "browser/PavoCefHandler.h"

struct Box {
    std::wstring text;
    std::wstring detail;
    int kind;
    bool operator==(const Box&) const = default;
};

class FakeDesktop final : public browser::PavoCefHandlerDesktop {
public:
    bool showMessageBox(const std::wstring& text, const std::wstring& detail, int kind) override {
        boxes.push_back({text, detail, kind});
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void runLater(std::int64_t delayMs, std::function<void()> task) override {
        delays.push_back(delayMs);
        later.push_back(std::move(task));
    }
    void minimizeToTrayChanged() override { ++trayChanges; }
    void mainBrowserCreated(const engine::BrowserRef& browser) override { watched.push_back(browser); }
    bool openInExternalBrowser(const std::wstring& url) override {
        opened.push_back(url);
        return true;
    }

    // Runs the tasks waiting for their time, in order.
    void runLaterTasks() {
        while (!later.empty()) {
            auto task = std::move(later.front());
            later.pop_front();
            task();
        }
    }

    std::vector<Box> boxes;
    std::deque<bool> answers;
    std::vector<std::int64_t> delays;
    std::deque<std::function<void()>> later;
    int trayChanges = 0;
    std::vector<std::wstring> opened;
    std::vector<engine::BrowserRef> watched;
};
