// "Pavo.InstallCore.Request" through the client handler's dispatcher: one installation, and
// its one reply to the main browser's page.
#include "browser/installcore_handler.h"

#include "app/messages.h"
#include "tests/browser/FakeBrowser.h"
#include "tests/install/InstallFixture.h"
#include "tests/install/LoopbackHttpServer.h"
#include "tests/quoraxlib/TempDir.h"

using namespace browser;

namespace {

class InstallCoreHandler : public InstallFixture {
protected:
    // Dispatches the request on the UI thread and waits until the main browser got a message
    // and the installer has ended.
    std::vector<engine::ProcessMessageRef> request(const std::string& base, const std::string& version) {
        auto handler = std::make_shared<PavoCefHandler>();
        auto main = std::make_shared<FakeBrowser>(1, false);
        std::promise<void> ready;
        engine::postTask(engine::ThreadId::UI, [&] {
            installCoreInstallHandler(*handler);
            handler->OnAfterCreated(main);
            auto message = engine::ProcessMessage::create(messages::kInstallCoreRequest);
            message->getArgumentList().setString(0, TempHome::wide(base));
            message->getArgumentList().setString(1, TempHome::wide(version));
            EXPECT_TRUE(handler->OnProcessMessageReceived(main, engine::ProcessId::WebProcess, message));
            ready.set_value();
        });
        ready.get_future().wait();
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < guard && !installLogHas("Close install log."))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The reply hops to the UI thread after the installer's end; let it arrive.
        std::vector<engine::ProcessMessageRef> sent;
        for (int round = 0; round < 2; ++round) {
            std::promise<void> drained;
            engine::postTask(engine::ThreadId::FILE, [&] {
                engine::postTask(engine::ThreadId::UI, [&] {
                    sent = main->sent;
                    drained.set_value();
                });
            });
            drained.get_future().wait();
        }
        std::promise<void> closed;
        engine::postTask(engine::ThreadId::UI, [&] {
            handler->OnBeforeClose(main);
            closed.set_value();
        });
        closed.get_future().wait();
        return sent;
    }

    LoopbackHttpServer server_;
};

TEST_F(InstallCoreHandler, RepliesOnceToTheMainBrowserWithTheOutcome) {
    quoraxlib_test::TempDir scratch;
    ASSERT_TRUE(writeZip(scratch.file("p.zip"), {{"version.txt", "2.1.0"}, {"Code/quorax/startup.py", "x"}}));
    server_.setRoute("/ok/corepkg-win32.zip", {200, quoraxlib_test::readFile(scratch.file("p.zip")), -1, false});
    struct Case {
        const char* path;
        const char* version;
        bool success;
    } cases[] = {{"/ok", "2.1", true}, {"/ok", "3", false}, {"/missing", "2.1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.version);
        std::remove(dataPath("install-core.log").c_str());
        const std::vector<engine::ProcessMessageRef> sent = request(server_.base() + c.path, c.version);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->getName(), messages::kInstallCoreReply);
        EXPECT_EQ(sent[0]->getArgumentList().getSize(), 1u);
        EXPECT_EQ(sent[0]->getArgumentList().getType(0), engine::ValueType::Bool);
        EXPECT_EQ(sent[0]->getArgumentList().getBool(0), c.success);
    }
}

}  // namespace
