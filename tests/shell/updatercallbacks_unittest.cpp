// The updater's two callbacks block its thread until the program answers. The events they wait
// on are never reset, so this program holds one case for each.
#include "shell/updatercallbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "browser/AppShutdown.h"
#include "browser/PavoCefHandler.h"
#include "engine/webkit/tasks_glib.h"
#include "tests/browser/FakeBrowser.h"

using namespace browser;
using namespace shell;

namespace {

class AnswerCallback final : public engine::JSDialogCallback {
public:
    void Continue(bool, const std::wstring&) override {}
};

// Cancels the exit prompt: the page stays and the updater may not shut the program down.
class CancellingDesktop final : public PavoCefHandlerDesktop {
public:
    bool showMessageBox(const std::wstring&, const std::wstring&, int) override { return false; }
    void runLater(std::int64_t, std::function<void()>) override {}
    void minimizeToTrayChanged() override {}
    bool openInExternalBrowser(const std::wstring&) override { return false; }
};

TEST(UpdaterCallbacks, CanShutdownClosesTheBrowsersOnTheUiThreadAndReturnsTheAnswer) {
    engine::webkit::attachThread(engine::ThreadId::UI, g_main_context_default());
    auto handler = std::make_shared<PavoCefHandler>(std::make_shared<CancellingDesktop>());
    PavoCefHandler::setInstance(handler);
    auto main = std::make_shared<FakeBrowser>(1, false);
    handler->OnAfterCreated(main);

    std::future<bool> answer = std::async(std::launch::async, updaterCanShutDown);
    while (main->closeRequests.empty())
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(main->closeRequests, std::vector<bool>{false});
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The page's beforeunload asks; the user stays.
    handler->OnBeforeUnloadDialog(main, L"Leave?", false, std::make_shared<AnswerCallback>());
    EXPECT_FALSE(answer.get());

    setQuitAction([] {});
    handler->OnBeforeClose(main);
    setQuitAction(nullptr);
    PavoCefHandler::setInstance(nullptr);
    engine::webkit::detachThread(engine::ThreadId::UI);
}

TEST(UpdaterCallbacks, ShutdownRequestReturnsOnceTheLoopHasEnded) {
    std::atomic<bool> returned{false};
    std::future<void> done = std::async(std::launch::async, [&] {
        updaterShutdownRequested();
        returned = true;
    });
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(returned);
    mainExitEvent().set();
    done.get();
    EXPECT_TRUE(returned);
}

}  // namespace
