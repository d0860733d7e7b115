// The `core` module of the page: starts the Core, carries the page's messages to it and the
// Core's messages back, and ends the connection. One connection at a time per object, and one
// per process, since the Core runs on the process's one interpreter.
#pragma once

#include <memory>

#include "core/mmsg.h"
#include "core/sockutil.h"
#include "jsbind/JSObjectImpl.h"
#include "quoraxlib/Thread.h"

namespace core {

class CoreThread;

// "PavoReceive": takes each message off the Core-to-UI queue and posts it to the renderer
// thread, then, once the queue is closed and drained, posts the dropped-connection call. It
// holds its context and callbacks only to keep them alive; created, joined and destroyed on the
// renderer thread, so the last reference is always let go there.
class ReceiveThread : public quoraxlib::Thread {
public:
    // An element handed out by the queue; freeing it frees its buffer, then the element.
    using ElementRef = std::shared_ptr<mmsg_queue_elem_t>;

    ReceiveThread(mmsg_queue_t* queue, engine::JSContextRef context, engine::JSValueRef messageCallback,
                  engine::JSValueRef droppedCallback);
    ~ReceiveThread() override;

    // On the renderer thread: calls callback with (A, B, N) of a well-formed message inside
    // context, and frees the element in every case. A context whose page is gone gets no call.
    static void handleIncoming(const engine::JSContextRef& context, const engine::JSValueRef& callback,
                               const ElementRef& element);
    // On the renderer thread: calls callback with no arguments inside context.
    static void handleDropped(const engine::JSContextRef& context, const engine::JSValueRef& callback);

protected:
    int run() override;

private:
    mmsg_queue_t* queue_;  // not owned; outlives the thread
    engine::JSContextRef context_;
    engine::JSValueRef messageCallback_;
    engine::JSValueRef droppedCallback_;
};

// Everything runs on the renderer thread; the first sendMessage of a connection may block it
// for as long as the connection wait allows (60 seconds) until the Core connects.
class CoreObject : public JSObjectImpl<CoreObject> {
public:
    // How long the shutdown waits for the Core thread; a Core that takes longer is left running
    // with its queues (logged), and no Core starts in this process until it has ended.
    static constexpr unsigned kCoreEndLimitMs = 3000;

    CoreObject();
    // With another way of waiting for the Core's signal connection, and another limit.
    explicit CoreObject(ConnectWait connectWait, unsigned coreEndLimitMs = kCoreEndLimitMs);
    ~CoreObject() override;

    // startup(onMessage, onDropped, mailboxPath, mode, debug, console) -> true
    void startup(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    // sendMessage(A, B, N) -> whether the message was queued and the Core signalled
    void sendMessage(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    // disconnect()
    void disconnect(const engine::JSValueList& arguments, engine::JSValueRef& retval);

private:
    void shutdownConnection();
    // Undoes a startup that failed part way.
    void abandonStartup();
    // Hands the running Core thread and its queues to the process (see kCoreEndLimitMs).
    void leaveCoreRunning();

    bool started_ = false;
    std::unique_ptr<CoreThread> coreThread_;
    std::unique_ptr<ReceiveThread> receiveThread_;
    mmsg_queue_t* uiToCoreQueue_ = nullptr;
    mmsg_queue_t* coreToUiQueue_ = nullptr;
    socket_t listenSocket_ = invalidSocket;  // until the first wait, which closes it
    socket_t signalSocket_ = invalidSocket;
    engine::JSContextRef context_;  // the context of the connection's startup
    ConnectWait connectWait_;
    unsigned coreEndLimitMs_;
};

}  // namespace core
