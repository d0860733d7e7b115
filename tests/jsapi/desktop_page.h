// A page for the desktop objects' tests: both objects on a context whose frame's browser records
// what is sent to the program, a temporary home with its data directory and registry store,
// and a temporary program log.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "jsapi/DesktopObject.h"
#include "jsapi/PavoCefFunctionsObject.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"
#include "renderer/PavoApp.h"
#include "tests/jsapi/fake_page.h"
#include "tests/jsapi/js_test_context.h"

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DesktopPageTest : public JsContextTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pavo-desktop-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = pattern;
        setenv("HOME", root_.c_str(), 1);
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0700), 0);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        // No desktop entries anywhere: nothing can really be launched.
        setenv("XDG_DATA_DIRS", (root_ + "/none").c_str(), 1);
        quoraxlib::resetWritableDirectory();
        dataDir_ = quoraxlib::toNarrow(quoraxlib::getDataDirectory(), true);
        ASSERT_FALSE(dataDir_.empty());
        logPath_ = root_ + "/program.log";
        quoraxlib::logWriter().setPath(quoraxlib::toWide(logPath_, true));
        ASSERT_TRUE(quoraxlib::logWriter().open());

        JsContextTest::SetUp();
        // The application object installs `_pavo` and `pavo_cef` as it does for a page.
        app_->OnContextCreated(browser_, nullptr, a_);
    }

    void TearDown() override {
        jsapi::PavoCefFunctionsObject::resetProcessState();
        jsapi::DesktopObject::resetProcessState();
        JsContextTest::TearDown();
        quoraxlib::logWriter().close();
        quoraxlib::removePath(quoraxlib::toWide(root_, true));
    }

    engine::FrameRef frameA() override { return std::make_shared<FakeFrame>(L"pavo://resources/index.html", browser_); }

    // The program's message as the renderer application receives it.
    void deliver(const wchar_t* name, const engine::ArgumentList& arguments) {
        const engine::ProcessMessageRef message = engine::ProcessMessage::create(name);
        message->getArgumentList() = arguments;
        EXPECT_TRUE(app_->OnProcessMessageReceived(browser_, engine::ProcessId::Program, message));
    }

    std::string programLog() { return readWholeFile(logPath_); }

    std::string root_;
    std::string dataDir_;
    std::string logPath_;
    std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>();
    std::shared_ptr<PavoApp> app_ = std::make_shared<PavoApp>();
};
