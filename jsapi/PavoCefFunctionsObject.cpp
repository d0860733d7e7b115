#include "jsapi/PavoCefFunctionsObject.h"

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/messages.h"
#include "jsapi/browserrequest.h"
#include "jsapi/uilogtarget.h"
#include "jsbind/JSArguments.h"
#include "jsbind/JSCallback.h"
#include "platform/credentials.h"
#include "platform/mailclient.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace jsapi {

using quoraxlib::formatString;
using quoraxlib::tstring;

namespace {

// Old files kept beside the UI's log: path.1 (newest) to path.3 (oldest).
constexpr int kUiLogOldFiles = 3;

struct ProcessState {
    AnalyticsIdentity identity;
    bool composerReady = false;
    std::vector<tstring> pendingLinks;
    std::vector<JSCallback> sendEmailListeners;
    std::vector<JSCallback> showMessageListeners;
    JSCallback networkTestSender;
};

ProcessState& state() {
    static ProcessState processState;
    return processState;
}

// Listeners of pages that have gone (a reload keeps the web process) are dropped; true when
// there were some.
bool dropListenersOfGonePages(std::vector<JSCallback>& listeners) {
    return std::erase_if(listeners, [](const JSCallback& listener) { return !listener.context()->isValid(); }) > 0;
}

void sendRequest(const wchar_t* name, const std::function<void(engine::ArgumentList&)>& fill = nullptr) {
    const engine::ProcessMessageRef message = engine::ProcessMessage::create(name);
    if (fill)
        fill(message->getArgumentList());
    sendBrowserRequest(message);
}

tstring rotationName(const tstring& path, int index) {
    return index == 0 ? path : formatString(L"%s.%d", path.c_str(), index);
}

}  // namespace

PavoCefFunctionsObject::PavoCefFunctionsObject() {
    methods[L"addSendEmailListener"] = &PavoCefFunctionsObject::addSendEmailListener;
    methods[L"addShowMessageListener"] = &PavoCefFunctionsObject::addShowMessageListener;
    methods[L"composerReady"] = &PavoCefFunctionsObject::composerReady;
    methods[L"deleteCredentials"] = &PavoCefFunctionsObject::deleteCredentials;
    methods[L"flashIcon"] = &PavoCefFunctionsObject::flashIcon;
    methods[L"getPassword"] = &PavoCefFunctionsObject::getPassword;
    methods[L"log"] = &PavoCefFunctionsObject::log;
    methods[L"notify"] = &PavoCefFunctionsObject::notify;
    methods[L"setAsDefaultEmailClient"] = &PavoCefFunctionsObject::setAsDefaultEmailClient;
    methods[L"setCredentials"] = &PavoCefFunctionsObject::setCredentials;
    methods[L"setNetworkTestSender"] = &PavoCefFunctionsObject::setNetworkTestSender;
    methods[L"shutdown"] = &PavoCefFunctionsObject::shutdown;
    methods[L"updateRecentMessages"] = &PavoCefFunctionsObject::updateRecentMessages;
    methods[L"updateUnreadCount"] = &PavoCefFunctionsObject::updateUnreadCount;
    methods[L"userLoggedIn"] = &PavoCefFunctionsObject::userLoggedIn;
}

void PavoCefFunctionsObject::addSendEmailListener(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 1);
    const engine::JSValueRef listener = in.getFunction(0);
    in.finish();
    state().sendEmailListeners.emplace_back(listener);
    notifySendEmailListeners();
}

void PavoCefFunctionsObject::addShowMessageListener(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 1);
    const engine::JSValueRef listener = in.getFunction(0);
    in.finish();
    state().showMessageListeners.emplace_back(listener);
}

void PavoCefFunctionsObject::composerReady(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 1);
    const bool ready = in.getBool(0);
    in.finish();
    QLOG(L"composerReady called with parameter %s", ready ? L"true" : L"false");
    state().composerReady = ready;
    if (ready)
        notifySendEmailListeners();
}

void PavoCefFunctionsObject::deleteCredentials(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 1);
    const tstring account = in.getString(0);
    in.finish();
    desktop::deleteCredentials(account);
}

void PavoCefFunctionsObject::flashIcon(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 1);
    const bool flash = in.getBool(0);
    in.finish();
    // The main window lives in the program: it flashes at our request.
    sendRequest(messages::kFlashIconRequest, [flash](engine::ArgumentList& list) { list.setBool(0, flash); });
}

void PavoCefFunctionsObject::getPassword(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    const JSArguments in(arguments, 1);
    const tstring account = in.getString(0);
    in.finish();
    retval = engine::JSValue::createString(desktop::getPassword(account));
}

void PavoCefFunctionsObject::log(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    const JSArguments in(arguments, 4);
    const tstring message = in.getString(0);
    const tstring path = in.getString(1);
    const tstring mode = in.getString(2);
    const bool timestamp = in.getBool(3);
    in.finish();
    retval = engine::JSValue::createBool(writeUiLog(message, path, mode, timestamp));
}

void PavoCefFunctionsObject::notify(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 6);
    const tstring title = in.getString(0);
    const tstring text = in.getString(1);
    in.getString(2);
    in.getInt(3);
    in.getString(4);
    in.getString(5);
    in.finish();
    sendRequest(messages::kCreateNotificationRequest, [&](engine::ArgumentList& list) {
        list.setString(0, title);
        list.setString(1, text);
    });
}

void PavoCefFunctionsObject::setAsDefaultEmailClient(const engine::JSValueList& arguments, engine::JSValueRef&) {
    JSArguments(arguments, 0).finish();
    std::fputs("setAsDefaultEmailClient has been called.\n", stdout);
    std::fflush(stdout);
    desktop::setAsDefaultMailClient();
}

void PavoCefFunctionsObject::setCredentials(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 2);
    const tstring account = in.getString(0);
    const tstring password = in.getString(1);
    in.finish();
    desktop::setCredentials(account, password);
}

void PavoCefFunctionsObject::setNetworkTestSender(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 1);
    const engine::JSValueRef sender = in.getFunction(0);
    in.finish();
    state().networkTestSender = JSCallback(sender);
}

void PavoCefFunctionsObject::shutdown(const engine::JSValueList& arguments, engine::JSValueRef&) {
    JSArguments(arguments, 0).finish();
    sendRequest(messages::kShutdownRequest);
}

void PavoCefFunctionsObject::updateRecentMessages(const engine::JSValueList&, engine::JSValueRef&) {
    QLOG(L"updateRecentMessages called. No implementation, due to no given implementation in CEF1 source.");
}

void PavoCefFunctionsObject::updateUnreadCount(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 1);
    const int32_t count = in.getInt(0);
    in.finish();
    sendRequest(messages::kSetBadgeRequest, [count](engine::ArgumentList& list) { list.setInt(0, count); });
}

void PavoCefFunctionsObject::userLoggedIn(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 3);
    AnalyticsIdentity identity{in.getString(0), in.getString(1), in.getString(2)};
    in.finish();
    // The key is the analytics service's account key: a secret, so the log says only whether one came.
    QLOG(L"userLoggedIn has been called with username: %s, shutdownEvent: %s, key: %s", identity.userName.c_str(),
         identity.eventName.c_str(), identity.key.empty() ? L"(none)" : L"(given, not logged)");
    state().identity = identity;
    // The exit beacon is sent by the program, which has no other way to learn who logged in.
    sendRequest(messages::kUserLoggedInRequest, [&identity](engine::ArgumentList& list) {
        list.setString(0, identity.userName);
        list.setString(1, identity.eventName);
        list.setString(2, identity.key);
    });
}

void PavoCefFunctionsObject::openComposerToEmail(const tstring& url) {
    QLOG(L"openComposerToEmail called with URL = %s", url.c_str());
    state().pendingLinks.push_back(url);
    notifySendEmailListeners();
}

void PavoCefFunctionsObject::notifySendEmailListeners() {
    ProcessState& s = state();
    // A link handed only to a gone page would be lost; and the readiness was that page's, so
    // the next page's composer must say it again.
    if (dropListenersOfGonePages(s.sendEmailListeners) && s.sendEmailListeners.empty())
        s.composerReady = false;
    if (!s.composerReady || s.pendingLinks.empty() || s.sendEmailListeners.empty())
        return;
    QLOG(L"Notifying listeners of pending mailto links.");
    // Taken before any listener runs: a listener that adds a link or a listener starts a pass
    // of its own, and no link is delivered twice.
    const std::vector<tstring> links = std::move(s.pendingLinks);
    s.pendingLinks.clear();
    const std::vector<JSCallback> listeners = s.sendEmailListeners;
    for (const tstring& link : links) {
        for (const JSCallback& listener : listeners)
            listener.invoke({link});
    }
}

void PavoCefFunctionsObject::notifyShowMessageListeners(int32_t kind, const tstring& first, const tstring& second) {
    dropListenersOfGonePages(state().showMessageListeners);
    const std::vector<JSCallback> listeners = state().showMessageListeners;
    for (const JSCallback& listener : listeners)
        listener.invoke({kind, first, second});
}

void PavoCefFunctionsObject::callNetworkTestSender(int32_t value) {
    const JSCallback sender = state().networkTestSender;
    if (!sender.empty())
        sender.invoke({value});
}

AnalyticsIdentity PavoCefFunctionsObject::analyticsIdentity() {
    return state().identity;
}

void PavoCefFunctionsObject::resetProcessState() {
    state() = ProcessState();
}

std::string PavoCefFunctionsObject::formatUiLogTimestamp(const quoraxlib::LogTime& t) {
    return quoraxlib::formatNarrowString("%04u-%02u-%02u %02u:%02u:%0u.%03u %c%u%02u", t.year, t.month, t.day, t.hour,
                                         t.minute, t.second, t.millisecond, t.zoneSign, t.zoneHours, t.zoneMinutes);
}

bool PavoCefFunctionsObject::writeUiLog(const tstring& message, const tstring& path, const tstring& mode,
                                        bool timestamp) {
    if (path.empty()) {
        QLOG(L"pavo_cef.log called, but no path specified for log file");
        return false;
    }
    // The page names the file: it may write its own logs in the data directory only, so that no
    // page can append to the user's other files or rewrite the program's.
    const tstring target = resolveUiLogTarget(path, mode);
    if (target.empty())
        return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<FILE, int (*)(FILE*)> file(openUiLog(target, mode), &std::fclose);
        if (!file)
            return false;
        struct stat info {};
        const long long size = fstat(fileno(file.get()), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
        if (size < kUiLogRotationSize) {
            std::string line;
            if (timestamp) {
                line += '[';
                line += formatUiLogTimestamp(quoraxlib::currentLogTime());
                line += "] ";
            }
            quoraxlib::appendUtf8(line, message);
            line += '\n';
            const bool written = std::fwrite(line.data(), 1, line.size(), file.get()) == line.size();
            return std::fclose(file.release()) == 0 && written;
        }
        QLOG(L"File is too big so updating rollover files\n");
        file.reset();
        // The line goes into the new file after one rotation; a file that is still too big
        // then does not get it.
        if (attempt > 0 || !rotateUiLog(target))
            return false;
    }
    return false;
}

bool PavoCefFunctionsObject::rotateUiLog(const tstring& path) {
    bool changed = false;
    for (int i = kUiLogOldFiles; i >= 0; --i) {
        const tstring from = rotationName(path, i);
        if (!quoraxlib::pathExists(from)) {
            QLOG(L"Log file %s does not exist\n", from.c_str());
            continue;
        }
        if (i == kUiLogOldFiles) {
            if (std::remove(quoraxlib::toNarrow(from, true).c_str()) == 0)
                changed = true;
            else
                QLOG(L"Failed to delete %s\n", from.c_str());
            continue;
        }
        const tstring to = rotationName(path, i + 1);
        if (std::rename(quoraxlib::toNarrow(from, true).c_str(), quoraxlib::toNarrow(to, true).c_str()) == 0) {
            QLOG(L"Renaming %s to %s\n", from.c_str(), to.c_str());
            changed = true;
        } else {
            QLOG(L"Failed to rename %s to %s\n", from.c_str(), to.c_str());
        }
    }
    return changed;
}

void PavoCefFunctionsObject::registerMessageHandlers(engine::MessageDispatcher& dispatcher) {
    using engine::BrowserRef;
    using engine::ProcessMessageRef;
    dispatcher.setHandler(messages::kShowMessageRequest, [](const BrowserRef&, const ProcessMessageRef& message) {
        const engine::ArgumentList& arguments = message->getArgumentList();
        notifyShowMessageListeners(arguments.getInt(0), arguments.getString(1), arguments.getString(2));
    });
    dispatcher.setHandler(messages::kOpenComposerWindowRequest,
                          [](const BrowserRef&, const ProcessMessageRef& message) {
                              openComposerToEmail(message->getArgumentList().getString(0));
                          });
    dispatcher.setHandler(messages::kNetworkTestRequest, [](const BrowserRef&, const ProcessMessageRef& message) {
        callNetworkTestSender(message->getArgumentList().getInt(0));
    });
    for (const wchar_t* reply : {messages::kSetBadgeReply, messages::kFlashIconReply})
        dispatcher.setHandler(reply, [](const BrowserRef&, const ProcessMessageRef&) {});
}

}  // namespace jsapi
