// `pavo_cef`, the page's object for the desktop client as a whole: notifications, the badge,
// window flashing, the stored password, mail-client registration, shutdown, a log file of the
// UI's own, and the listeners through which the program calls back into the page.
//
// The state behind it is per web process, shared by every instance and kept across page
// loads. Renderer thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/message_dispatcher.h"
#include "jsbind/JSObjectImpl.h"
#include "quoraxlib/log.h"

namespace jsapi {

// Size from which the UI's log file is rotated before a line is added (ten million bytes).
inline constexpr long long kUiLogRotationSize = 10'000'000;

// The analytics identity the page gave to userLoggedIn.
struct AnalyticsIdentity {
    quoraxlib::tstring userName;
    quoraxlib::tstring eventName;
    quoraxlib::tstring key;
};

class PavoCefFunctionsObject : public JSObjectImpl<PavoCefFunctionsObject> {
public:
    PavoCefFunctionsObject();

    void addSendEmailListener(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void addShowMessageListener(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void composerReady(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void deleteCredentials(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void flashIcon(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void getPassword(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void log(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void notify(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void setAsDefaultEmailClient(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void setCredentials(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void setNetworkTestSender(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void shutdown(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void updateRecentMessages(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void updateUnreadCount(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void userLoggedIn(const engine::JSValueList& arguments, engine::JSValueRef& retval);

    // Entry points for the program's messages.
    static void openComposerToEmail(const quoraxlib::tstring& url);
    // Delivers every pending mailto link to every send-email listener, once, when the composer
    // is ready and a listener exists; otherwise the links keep waiting.
    static void notifySendEmailListeners();
    static void notifyShowMessageListeners(int32_t kind, const quoraxlib::tstring& first,
                                           const quoraxlib::tstring& second);
    // Ignored while no sender is registered.
    static void callNetworkTestSender(int32_t value);
    // Sets the handlers of the program's messages for this object on a web process's
    // dispatcher, and accepts the badge and flash replies, which need nothing done.
    static void registerMessageHandlers(engine::MessageDispatcher& dispatcher);

    static AnalyticsIdentity analyticsIdentity();

    // Appends one line to the UI's log file at `path` (opened with the C runtime's `mode`),
    // rotating it first at kUiLogRotationSize. False when nothing was written.
    static bool writeUiLog(const quoraxlib::tstring& message, const quoraxlib::tstring& path,
                           const quoraxlib::tstring& mode, bool timestamp);
    // "2024-03-05 14:07:9.042 +530": the seconds unpadded, the zone of standard time.
    static std::string formatUiLogTimestamp(const quoraxlib::LogTime& time);

    // Forgets the process-wide state, as at process start. Tests call it between cases; the
    // program never does.
    static void resetProcessState();

private:
    static bool rotateUiLog(const quoraxlib::tstring& path);
};

}  // namespace jsapi
