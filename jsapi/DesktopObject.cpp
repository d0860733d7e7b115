#include "jsapi/DesktopObject.h"

#include <memory>
#include <vector>

#include "app/messages.h"
#include "app/minimizetotray.h"
#include "engine/renderer_flags.h"
#include "jsapi/browserrequest.h"
#include "jsbind/JSArguments.h"
#include "platform/opener.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace jsapi {

using quoraxlib::formatString;
using quoraxlib::tstring;

namespace {

// The object whose dialog is open; held so that it lives until its reply has been handled.
std::shared_ptr<DesktopObject>& pendingDialogOwner() {
    static std::shared_ptr<DesktopObject> owner;
    return owner;
}

// The page's listeners for dropped files, of every desktop object in this web process.
std::vector<JSCallback>& fileDropListeners() {
    static std::vector<JSCallback> listeners;
    return listeners;
}

void refuseWhileDialogPending() {
    if (pendingDialogOwner())
        throw JSException(L"Attempt to call Desktop.openDialog while a previous open or save callback is pending.");
}

}  // namespace

DesktopObject::DesktopObject() {
    methods[L"addFileDropListener"] = &DesktopObject::addFileDropListener;
    methods[L"getMinimizeToTray"] = &DesktopObject::getMinimizeToTray;
    methods[L"open"] = &DesktopObject::open;
    methods[L"openDialog"] = &DesktopObject::openDialog;
    methods[L"openInExternalBrowser"] = &DesktopObject::openInExternalBrowser;
    methods[L"saveDialog"] = &DesktopObject::saveDialog;
    methods[L"setMinimizeToTray"] = &DesktopObject::setMinimizeToTray;
}

DesktopObject::~DesktopObject() {
    QLOG(L"Called.");
}

void DesktopObject::addFileDropListener(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 1);
    const engine::JSValueRef listener = in.getFunction(0);
    in.finish();
    fileDropListeners().emplace_back(listener);
}

void DesktopObject::getMinimizeToTray(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    JSArguments(arguments, 0).finish();
    // A window without a tray icon never hides to the tray, whatever is stored.
    retval = engine::JSValue::createBool(AppRegGetMinimizeToTray() &&
                                         engine::getRendererFlag(messages::kTrayIconShownFlag, true));
}

void DesktopObject::open(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    const JSArguments in(arguments, 1);
    const tstring path = quoraxlib::normalizePath(in.getString(0));
    in.finish();

    // Links are resolved before the check, so that a link inside cannot open a file outside;
    // without a data directory nothing is inside.
    const tstring dataDirectory = quoraxlib::realPath(quoraxlib::getDataDirectory());
    const tstring resolved = quoraxlib::realPathOrFolder(path);
    if (dataDirectory.empty() || resolved.empty() || !quoraxlib::isPathInside(resolved, dataDirectory))
        throw JSException(L"File path given to Desktop.open is not under the plugin directory.");
    QLOG(L"Performing ShellExecute on: %s", path.c_str());
    tstring cause;
    const int result = desktop::shellOpenPath(path, &cause);
    if (result <= 32) {
        // The code is the shell's convention the page knows; the cause is what went wrong here.
        const tstring error = formatString(L"Failed to launch document, error code %d (%s).", result, cause.c_str());
        QLOG(L"%s", error.c_str());
        throw JSException(error);
    }
    retval = engine::JSValue::createBool(true);
}

void DesktopObject::openDialog(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 2, 1);
    const engine::JSValueRef callback = in.getFunction(0);
    const tstring title = in.getOptionalString(1);
    in.finish();

    refuseWhileDialogPending();
    const engine::ProcessMessageRef request = engine::ProcessMessage::create(messages::kDialogOpenRequest);
    request->getArgumentList().setString(0, title);
    requestDialog(request, callback);
}

void DesktopObject::openInExternalBrowser(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    const JSArguments in(arguments, 1);
    const tstring url = in.getString(0);
    in.finish();

    // Only http, https and mailto addresses are handed on; others fail like a refused open.
    const int result = desktop::shellOpenUrl(url);
    if (result <= 32)
        QLOG(L"Unable to open URL in external browser: %s, error %d", url.c_str(), result);
    retval = engine::JSValue::createBool(result > 32);
}

void DesktopObject::saveDialog(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 4, 2);
    const engine::JSValueRef callback = in.getFunction(0);
    const bool saveAll = in.getBool(1);
    const tstring title = in.getOptionalString(2);
    const tstring fileName = in.getOptionalString(3);
    in.finish();

    refuseWhileDialogPending();
    const engine::ProcessMessageRef request = engine::ProcessMessage::create(messages::kDialogSaveRequest);
    request->getArgumentList().setBool(0, saveAll);
    request->getArgumentList().setString(1, title);
    request->getArgumentList().setString(2, fileName);
    requestDialog(request, callback);
}

void DesktopObject::setMinimizeToTray(const engine::JSValueList& arguments, engine::JSValueRef&) {
    const JSArguments in(arguments, 1);
    const bool value = in.getBool(0);
    in.finish();

    AppRegSetMinimizeToTray(value);
    sendBrowserRequest(engine::ProcessMessage::create(messages::kChangedMinimizeToTrayRequest));
}

void DesktopObject::requestDialog(const engine::ProcessMessageRef& request, const engine::JSValueRef& callback) {
    // A request that never left gets no reply: the object stays idle so the page may ask again.
    if (!sendBrowserRequest(request))
        return;
    pendingDialogOwner() = shared_from_this();
    dialogCallback_ = JSCallback(callback);
}

void DesktopObject::finishDialog(const JSCallbackArgument& result) {
    const std::shared_ptr<DesktopObject> owner = std::move(pendingDialogOwner());
    pendingDialogOwner().reset();
    if (!owner) {
        QLOG(L"A dialog reply arrived while no dialog is pending; ignored.");
        return;
    }
    // Idle before the page hears of it, so that its callback may ask for the next dialog.
    const JSCallback callback = std::move(owner->dialogCallback_);
    owner->dialogCallback_ = JSCallback();
    callback.invoke({result});
}

void DesktopObject::handleOpenDialogReply(const engine::ArgumentList& reply) {
    if (!reply.getBool(0) || reply.getSize() < 2) {
        finishDialog(nullptr);
        return;
    }
    std::vector<tstring> paths;
    for (std::size_t i = 1; i < reply.getSize(); ++i)
        paths.push_back(reply.getString(i));
    finishDialog(paths);
}

void DesktopObject::handleSaveDialogReply(const engine::ArgumentList& reply) {
    if (reply.getBool(0) && reply.getSize() > 1)
        finishDialog(reply.getString(1));
    else
        finishDialog(nullptr);
}

void DesktopObject::handleFilesDropped(const engine::ArgumentList& drop) {
    std::vector<tstring> paths;
    for (std::size_t i = 2; i < drop.getSize(); ++i)
        paths.push_back(drop.getString(i));
    // A copy: a listener may add another.
    const std::vector<JSCallback> listeners = fileDropListeners();
    for (const JSCallback& listener : listeners)
        listener.invoke({paths, drop.getInt(0), drop.getInt(1)});
}

void DesktopObject::resetProcessState() {
    fileDropListeners().clear();
    if (const std::shared_ptr<DesktopObject> owner = std::move(pendingDialogOwner()))
        owner->dialogCallback_ = JSCallback();
    pendingDialogOwner().reset();
}

void DesktopObject::registerMessageHandlers(engine::MessageDispatcher& dispatcher) {
    const auto withArguments = [](void (*handle)(const engine::ArgumentList&)) {
        return [handle](const engine::BrowserRef&, const engine::ProcessMessageRef& message) {
            handle(message->getArgumentList());
        };
    };
    dispatcher.setHandler(messages::kDialogOpenReply, withArguments(&DesktopObject::handleOpenDialogReply));
    dispatcher.setHandler(messages::kDialogSaveReply, withArguments(&DesktopObject::handleSaveDialogReply));
    dispatcher.setHandler(messages::kFilesDroppedRequest, withArguments(&DesktopObject::handleFilesDropped));
}

}  // namespace jsapi
