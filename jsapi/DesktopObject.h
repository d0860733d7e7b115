// The `desktop` module: opens documents of the data directory and web addresses with the
// desktop's handlers, asks the program for the open and save dialogs, hears of files dropped on
// the window, and reads and writes the minimise-to-tray preference. At most one dialog is
// pending per web process, whichever desktop object asked for it. Renderer thread only.
#pragma once

#include "engine/message_dispatcher.h"
#include "engine/process_message.h"
#include "jsbind/JSCallback.h"
#include "jsbind/JSObjectImpl.h"

namespace jsapi {

class DesktopObject : public JSObjectImpl<DesktopObject> {
public:
    DesktopObject();
    ~DesktopObject() override;

    // addFileDropListener(function (paths, x, y)): every later drop of local files, with the
    // drop point in the page's viewport.
    void addFileDropListener(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void getMinimizeToTray(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void open(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void openDialog(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void openInExternalBrowser(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void saveDialog(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void setMinimizeToTray(const engine::JSValueList& arguments, engine::JSValueRef& retval);

    // The program's replies: the pending callback gets an array of the chosen paths (open) or
    // the chosen path (save), null when nothing was chosen, and the pending state ends.
    // Ignored while no dialog is pending.
    static void handleOpenDialogReply(const engine::ArgumentList& reply);
    static void handleSaveDialogReply(const engine::ArgumentList& reply);
    // "Pavo.FilesDropped.Request": every listener gets the paths and the point.
    static void handleFilesDropped(const engine::ArgumentList& drop);
    // Sets the handlers of the messages above on a web process's dispatcher.
    static void registerMessageHandlers(engine::MessageDispatcher& dispatcher);

    // Forgets a pending dialog and the drop listeners, as at process start. Tests call it
    // between cases.
    static void resetProcessState();

private:
    void requestDialog(const engine::ProcessMessageRef& request, const engine::JSValueRef& callback);
    static void finishDialog(const JSCallbackArgument& result);

    JSCallback dialogCallback_;  // empty unless this object's dialog is pending
};

}  // namespace jsapi
