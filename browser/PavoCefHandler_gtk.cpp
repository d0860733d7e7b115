#include "browser/PavoCefHandlerDesktop.h"

#include <gtk/gtk.h>

#include "app/messages.h"
#include "browser/filedrop.h"
#include "engine/tasks.h"
#include "platform/badge.h"
#include "platform/dialogs.h"
#include "platform/mainwindow.h"
#include "platform/messagebox.h"
#include "platform/notification.h"
#include "platform/opener.h"
#include "quoraxlib/log.h"

namespace browser {

namespace {

class GtkHandlerDesktop final : public PavoCefHandlerDesktop {
public:
    explicit GtkHandlerDesktop(std::function<void()> minimizeToTrayChanged)
        : minimizeToTrayChanged_(std::move(minimizeToTrayChanged)) {}

    bool showMessageBox(const std::wstring& text, const std::wstring& detail, int kind) override {
        GtkWindow* owner = static_cast<GtkWindow*>(desktop::getMainWindow());
        GtkWidget* box = gtk_message_dialog_new(
            owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_WARNING,
            kind == 1 ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s", quoraxlib::toNarrow(text, true).c_str());
        if (!detail.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                                     quoraxlib::toNarrow(detail, true).c_str());
        desktop::setMessageBoxTitle(box, "Pavo");
        // A question (the exit prompt that would close Pavo, a page's confirm) is not answered
        // yes by a reflexive Enter: Cancel is its default and focus.
        const int safe = kind == 1 ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL;
        gtk_dialog_set_default_response(GTK_DIALOG(box), safe);
        gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), safe));
        const bool ok = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
        gtk_widget_destroy(box);
        return ok;
    }

    void runLater(std::int64_t delayMs, std::function<void()> task) override {
        engine::postDelayedTask(engine::ThreadId::UI, std::move(task), delayMs);
    }

    void minimizeToTrayChanged() override {
        if (minimizeToTrayChanged_)
            minimizeToTrayChanged_();
    }

    bool openInExternalBrowser(const std::wstring& url) override { return desktop::shellOpenUrl(url) > 32; }

    void mainBrowserCreated(const engine::BrowserRef& browser) override { acceptFileDrops(browser); }

private:
    std::function<void()> minimizeToTrayChanged_;
};

void sendReply(PavoCefHandler& handler, const wchar_t* name, const desktop::ReplyArguments& arguments) {
    engine::BrowserRef main = handler.GetBrowser();
    if (!main) {
        QLOG(L"No main browser to send %s to.", name);
        return;
    }
    auto message = engine::ProcessMessage::create(name);
    engine::ArgumentList& list = message->getArgumentList();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (const bool* value = std::get_if<bool>(&arguments[i]))
            list.setBool(i, *value);
        else
            list.setString(i, std::get<quoraxlib::tstring>(arguments[i]));
    }
    main->sendProcessMessage(engine::ProcessId::WebProcess, message);
}

// The page hears through its show-message listeners whether its notification was shown, so
// that it never reports one that no daemon took.
void sendNotificationResult(PavoCefHandler& handler, bool shown, const quoraxlib::tstring& title,
                            const std::string& failure) {
    engine::BrowserRef main = handler.GetBrowser();
    if (!main)
        return;
    auto message = engine::ProcessMessage::create(messages::kShowMessageRequest);
    engine::ArgumentList& list = message->getArgumentList();
    list.setInt(0, shown ? messages::kShowMessageNotificationShown : messages::kShowMessageNotificationNotShown);
    list.setString(1, title);
    list.setString(2, quoraxlib::toWide(failure, true));
    main->sendProcessMessage(engine::ProcessId::WebProcess, message);
}

}  // namespace

std::shared_ptr<PavoCefHandlerDesktop> createPavoCefHandlerDesktop(std::function<void()> minimizeToTrayChanged) {
    return std::make_shared<GtkHandlerDesktop>(std::move(minimizeToTrayChanged));
}

void installDesktopMessageHandlers(PavoCefHandler& handler) {
    using engine::BrowserRef;
    using engine::ProcessMessageRef;
    engine::MessageDispatcher& dispatcher = handler.messageDispatcher();
    dispatcher.setHandler(
        messages::kDialogOpenRequest, [&handler](const BrowserRef&, const ProcessMessageRef& message) {
            const desktop::DialogResult result = desktop::showOpenDialog(message->getArgumentList().getString(0));
            sendReply(handler, messages::kDialogOpenReply, desktop::buildOpenReply(result));
        });
    dispatcher.setHandler(
        messages::kDialogSaveRequest, [&handler](const BrowserRef&, const ProcessMessageRef& message) {
            const engine::ArgumentList& arguments = message->getArgumentList();
            if (arguments.getBool(0)) {
                const desktop::DialogResult result = desktop::showFolderDialog(arguments.getString(1));
                sendReply(handler, messages::kDialogSaveReply, desktop::buildSaveAllReply(result));
            } else {
                const desktop::DialogResult result =
                    desktop::showSaveDialog(arguments.getString(2), arguments.getString(1));
                sendReply(handler, messages::kDialogSaveReply, desktop::buildSaveReply(result));
            }
        });
    dispatcher.setHandler(
        messages::kCreateNotificationRequest, [&handler](const BrowserRef&, const ProcessMessageRef& message) {
            const engine::ArgumentList& arguments = message->getArgumentList();
            std::string failure;
            const bool shown = desktop::showTrayNotification(arguments.getString(0), arguments.getString(1), &failure);
            sendNotificationResult(handler, shown, arguments.getString(0), failure);
        });
    dispatcher.setHandler(messages::kSetBadgeRequest, [](const BrowserRef&, const ProcessMessageRef& message) {
        desktop::setBadgeNumber(message->getArgumentList().getInt(0));
    });
    dispatcher.setHandler(messages::kFlashIconRequest, [](const BrowserRef&, const ProcessMessageRef& message) {
        if (message->getArgumentList().getBool(0))
            desktop::flashMainWindow();
        else
            desktop::flashMainWindowOnce();
    });
}

}  // namespace browser
