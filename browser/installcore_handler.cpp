#include "browser/installcore_handler.h"

#include <memory>

#include "app/messages.h"
#include "engine/tasks.h"
#include "install/installcore.h"
#include "quoraxlib/log.h"

namespace browser {

namespace {

// The installer ends on the FILE thread; browsers are only touched on the UI thread.
void sendReply(const std::weak_ptr<PavoCefHandler>& weakHandler, bool success) {
    engine::postTask(engine::ThreadId::UI, [weakHandler, success] {
        const std::shared_ptr<PavoCefHandler> handler = weakHandler.lock();
        const engine::BrowserRef main = handler ? handler->GetBrowser() : nullptr;
        if (!main) {
            QLOG(L"No main browser to send the Core install reply to.");
            return;
        }
        const engine::ProcessMessageRef reply = engine::ProcessMessage::create(messages::kInstallCoreReply);
        reply->getArgumentList().setBool(0, success);
        main->sendProcessMessage(engine::ProcessId::WebProcess, reply);
    });
}

}  // namespace

void installCoreInstallHandler(PavoCefHandler& handler) {
    std::weak_ptr<PavoCefHandler> weakHandler = handler.weak_from_this();
    handler.messageDispatcher().setHandler(
        messages::kInstallCoreRequest,
        [weakHandler](const engine::BrowserRef&, const engine::ProcessMessageRef& message) {
            const engine::ArgumentList& arguments = message->getArgumentList();
            // The installer keeps itself alive through its tasks and its download.
            auto installer = std::make_shared<install::CoreInstaller>(
                arguments.getString(0), arguments.getString(1),
                [weakHandler](bool success) { sendReply(weakHandler, success); });
            installer->start();
        });
}

}  // namespace browser
