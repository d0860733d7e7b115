// The engine's three program threads, a fresh home, and one installation run to its end: the
// reply, and the installer gone afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/appfuncs.h"
#include "app/pavocore.h"
#include "engine/tasks.h"
#include "engine/webkit/tasks_glib.h"
#include "install/installcore.h"
#include "quoraxlib/directories.h"
#include "tests/core/LogCapture.h"
#include "tests/install/ZipBuilder.h"
#include "tests/quoraxlib/TempHome.h"

struct InstallOutcome {
    bool success = false;
    int replies = 0;
    bool finished = false;  // replied and released within the guard time
};

class InstallFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Every address here is on the loopback; the system's proxy lookup, run on thread pools
        // of libraries the thread checker cannot see into, has nothing to add.
        ::setenv("GIO_USE_PROXY_RESOLVER", "dummy", 1);
        resetConfig();
        quoraxlib::createDirectoryTree(TempHome::wide(home_.pluginDirectory()));
        ASSERT_TRUE(ui_.start());
        ASSERT_TRUE(io_.start());
        ASSERT_TRUE(file_.start());
    }
    void TearDown() override {
        file_.stop();
        io_.stop();
        ui_.stop();
        resetConfig();
    }

    std::string data() const { return home_.pluginDirectory(); }
    std::string dataPath(const std::string& name) const { return data() + "/" + name; }
    std::vector<std::string> installLog() const { return logFileTexts(dataPath("install-core.log")); }
    bool installLogHas(const std::string& text) const {
        for (const std::string& line : installLog())
            if (line == text)
                return true;
        return false;
    }
    static bool exists(const std::string& path) {
        struct stat info;
        return ::lstat(path.c_str(), &info) == 0;
    }

    void configure(const std::string& json) {
        TempHome::writeFile(home_.home() + "/.pavoconfig", json);
        resetConfig();
    }

    // Runs one installation from the UI thread, as the client handler does. The clock, when
    // given, stands in for the tick counter.
    InstallOutcome install(const std::string& base, const std::string& version,
                           install::CoreInstaller::Clock clock = install::CoreInstaller::steadyMilliseconds) {
        struct Replies {
            std::atomic<int> count{0};
            std::atomic<bool> success{false};
            std::promise<void> first;
        };
        auto replies = std::make_shared<Replies>();
        std::future<void> replied = replies->first.get_future();
        // Held only by the reply function, which goes with the installer: its expiry tells
        // that the installer is gone.
        auto token = std::make_shared<int>(0);
        const std::weak_ptr<int> installerAlive = token;
        const quoraxlib::tstring wideBase = TempHome::wide(base);
        const quoraxlib::tstring wideVersion = TempHome::wide(version);
        engine::postTask(engine::ThreadId::UI, [wideBase, wideVersion, clock, replies, token]() mutable {
            auto installer = std::make_shared<install::CoreInstaller>(
                wideBase, wideVersion,
                [replies, token](bool ok) {
                    if (replies->count++ == 0) {
                        replies->success = ok;
                        replies->first.set_value();
                    }
                },
                clock);
            token.reset();
            installer->start();
        });
        token.reset();
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const bool gotReply = replied.wait_until(guard) == std::future_status::ready;
        while (gotReply && !installerAlive.expired() && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Anything still queued on the FILE thread (a second reply would be) runs first.
        auto drained = std::make_shared<std::promise<void>>();
        std::future<void> drainedFuture = drained->get_future();
        engine::postTask(engine::ThreadId::FILE, [drained] { drained->set_value(); });
        drainedFuture.wait_until(guard);
        InstallOutcome outcome;
        outcome.finished = gotReply && installerAlive.expired();
        outcome.replies = replies->count;
        outcome.success = replies->success;
        return outcome;
    }

    TempHome home_;
    LogCapture mainLog_;
    engine::webkit::WorkerThread ui_{engine::ThreadId::UI, L"TestUI"};
    engine::webkit::WorkerThread io_{engine::ThreadId::IO, L"TestIO"};
    engine::webkit::WorkerThread file_{engine::ThreadId::FILE, L"TestFile"};
};
