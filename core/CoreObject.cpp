#include "core/CoreObject.h"

#include <cstring>

#include "core/CoreThread.h"
#include "core/heaptuning.h"
#include "engine/browser.h"
#include "engine/tasks.h"
#include "jsbind/JSArguments.h"
#include "jsbind/JSCallback.h"
#include "jsbind/currentpage.h"
#include "quoraxlib/log.h"

namespace core {

using quoraxlib::tstring;

namespace {

constexpr wchar_t kAlreadyCreated[] =
    L"Core thread already created, must disconnect before starting a new one with startup() call.";

// The object whose Core thread has the process's one interpreter; renderer thread only.
CoreObject* interpreterOwner = nullptr;

// A Core thread that did not end in its time, with the queues it still works on; renderer
// thread only. Freed by the first startup after it has ended; never by the process's exit,
// which must not destroy what the running thread uses.
struct LeftCore {
    CoreThread* thread = nullptr;
    mmsg_queue_t* uiToCore = nullptr;
    mmsg_queue_t* coreToUi = nullptr;
};
LeftCore leftCore;

// True while a Core left running still has the interpreter.
bool leftCoreRunning() {
    if (!leftCore.thread)
        return false;
    if (!leftCore.thread->hasEnded())
        return true;
    leftCore.thread->join();
    delete leftCore.thread;
    mmsg_queue_destroy(leftCore.uiToCore);
    mmsg_queue_destroy(leftCore.coreToUi);
    leftCore = LeftCore();
    return false;
}

[[noreturn]] void raiseText(const wchar_t* text) {
    throw JSException(text);
}

// A Core that connected but was never accepted still waits for its signal: take its
// connection if it is there already, without waiting. Closes the listening socket.
socket_t acceptPendingConnection(socket_t listenSocket) {
    ConnectWait once;
    // The start and the first check read 0, so one accept is tried; the next check ends it.
    int calls = 0;
    once.tickCount = [&calls] { return calls++ < 2 ? 0u : 1u; };
    once.pause = [](socket_t, std::uint32_t) {};
    once.timeoutMs = 1;
    return w32_waitconnect_local_socket(listenSocket, once);
}

// A text part up to its first NUL, never past its length.
Utf8Text textOf(const mmsg_part_t& part) {
    const char* bytes = static_cast<const char*>(part.data);
    const void* nul = std::memchr(bytes, 0, part.length);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : part.length;
    return {std::string(bytes, length)};
}

}  // namespace

ReceiveThread::ReceiveThread(mmsg_queue_t* queue, engine::JSContextRef context, engine::JSValueRef messageCallback,
                             engine::JSValueRef droppedCallback)
    : Thread(L"PavoReceive", 0),
      queue_(queue),
      context_(std::move(context)),
      messageCallback_(std::move(messageCallback)),
      droppedCallback_(std::move(droppedCallback)) {}

ReceiveThread::~ReceiveThread() = default;

int ReceiveThread::run() {
    QLOG(L"Receive thread starting up.");
    // A task that cannot be posted is destroyed here; the references it held are copies of
    // this object's, so none is the last one, and its element is freed with it.
    while (mmsg_queue_elem_t* received = mmsg_queue_get(queue_)) {
        ElementRef element(received, mmsg_elem_free);
        engine::postTask(engine::ThreadId::RENDERER,
                         [context = context_, callback = messageCallback_, element = std::move(element)] {
                             handleIncoming(context, callback, element);
                         });
    }
    QLOG(L"Python -> UI message queue has closed.");
    QLOG(L"Calling dropped connection callback.");
    engine::postTask(engine::ThreadId::RENDERER,
                     [context = context_, callback = droppedCallback_] { handleDropped(context, callback); });
    QLOG(L"Exiting Receive thread.");
    return 0;
}

void ReceiveThread::handleIncoming(const engine::JSContextRef& context, const engine::JSValueRef& callback,
                                   const ElementRef& element) {
    if (!engine::currentlyOn(engine::ThreadId::RENDERER)) {
        QLOG(L"Not on the renderer thread: message dropped.");
        return;
    }
    mmsg_part_t parts[3];
    const int maxParts = 3;
    if (mmsg_message_parse(element.get(), parts, &maxParts) != 3 || parts[0].length != 4) {
        QLOG(L"Bad JSON message from Python.");
    } else {
        std::uint32_t number = 0;
        std::memcpy(&number, parts[0].data, sizeof number);
        JSCallback(context, callback).invoke({textOf(parts[2]), textOf(parts[1]), number});
    }
}

void ReceiveThread::handleDropped(const engine::JSContextRef& context, const engine::JSValueRef& callback) {
    if (!engine::currentlyOn(engine::ThreadId::RENDERER)) {
        QLOG(L"Not on the renderer thread: dropped-connection call not made.");
        return;
    }
    JSCallback(context, callback).invoke({});
}

CoreObject::CoreObject() : CoreObject(defaultConnectWait()) {}

CoreObject::CoreObject(ConnectWait connectWait, unsigned coreEndLimitMs)
    : connectWait_(std::move(connectWait)), coreEndLimitMs_(coreEndLimitMs) {
    QLOG(L"Creating the CoreObject.");
    methods[L"disconnect"] = &CoreObject::disconnect;
    methods[L"sendMessage"] = &CoreObject::sendMessage;
    methods[L"startup"] = &CoreObject::startup;
}

CoreObject::~CoreObject() {
    QLOG(L"Destroying the CoreObject.");
    shutdownConnection();
}

void CoreObject::startup(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    const JSArguments in(arguments, 6);
    engine::JSValueRef onMessage = in.getFunction(0);
    engine::JSValueRef onDropped = in.getFunction(1);
    const tstring mailboxPath = in.getString(2);
    const tstring mode = in.getString(3);
    const bool debug = in.getBool(4);
    const bool console = in.getBool(5);
    in.finish();

    if (started_ || coreThread_ || interpreterOwner || leftCoreRunning()) {
        QLOG(L"%s", kAlreadyCreated);
        raiseText(kAlreadyCreated);
    }

    std::uint16_t port = 0;
    if (!w32_create_local_socket(listenSocket_, port)) {
        QLOG(L"Unable to create signal socket.");
        raiseText(L"Unable to create signal socket.");
    }
    signalSocket_ = invalidSocket;

    const tstring pageBase = currentPageBase();
    mmsg_get_allocator();
    static const bool heapKept = keepHeapForLargeMessages();
    if (!heapKept)
        QLOG(L"The C heap did not take the settings for large messages.");

    uiToCoreQueue_ = mmsg_queue_create();
    if (!uiToCoreQueue_) {
        QLOG(L"Unable to create UI -> Python message queue.");
        abandonStartup();
        raiseText(L"Unable to create UI -> Python message queue.");
    }
    coreToUiQueue_ = mmsg_queue_create();
    if (!coreToUiQueue_) {
        QLOG(L"Unable to create Python -> UI message queue.");
        abandonStartup();
        raiseText(L"Unable to create Python -> UI message queue.");
    }

    auto params = std::make_unique<CoreLaunchParams>();
    *params = {mailboxPath, mode, pageBase, debug, console, uiToCoreQueue_, coreToUiQueue_, port};
    coreThread_ = std::make_unique<CoreThread>(std::move(params));
    if (!coreThread_->resume()) {
        QLOG(L"Unable to start the Core thread.");
        abandonStartup();
        raiseText(L"Unable to start the Core thread.");
    }

    context_ = engine::JSContext::getCurrentContext();
    receiveThread_ = std::make_unique<ReceiveThread>(coreToUiQueue_, context_, onMessage, onDropped);
    started_ = true;
    interpreterOwner = this;
    if (!receiveThread_->resume()) {
        // The Core runs already: stop it the ordinary way.
        QLOG(L"Unable to start the receive thread.");
        shutdownConnection();
        raiseText(L"Unable to start the receive thread.");
    }
    retval = engine::JSValue::createBool(true);
}

void CoreObject::abandonStartup() {
    coreThread_.reset();
    mmsg_queue_destroy(uiToCoreQueue_);
    mmsg_queue_destroy(coreToUiQueue_);
    uiToCoreQueue_ = coreToUiQueue_ = nullptr;
    w32_close_socket(listenSocket_);
    listenSocket_ = invalidSocket;
}

void CoreObject::sendMessage(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    const JSArguments in(arguments, 3);
    const std::string a = in.getUtf8String(0);
    const std::string b = in.getUtf8String(1);
    const std::uint32_t n = in.getUInt(2);
    in.finish();
    retval = engine::JSValue::createBool(false);

    if (!started_) {
        QLOG(L"Not connected to the Core: message not sent.");
        return;
    }
    if (!mmsg_queue_put_message(uiToCoreQueue_, n, b.c_str(), a.c_str())) {
        QLOG(L"Unable to queue the message: out of memory.");
        return;
    }
    if (signalSocket_ == invalidSocket) {
        // An earlier wait of this connection failed and closed the listening socket.
        if (listenSocket_ == invalidSocket) {
            QLOG(L"Core never connected to the signal socket: message left queued.");
            return;
        }
        QLOG(L"Waiting for connection from Python on signal socket.");
        // A Core thread that has ended can no longer connect: the page is not kept waiting.
        ConnectWait wait = connectWait_;
        CoreThread* core = coreThread_.get();
        wait.abandoned = [core] { return core->hasEnded(); };
        signalSocket_ = w32_waitconnect_local_socket(listenSocket_, wait);
        listenSocket_ = invalidSocket;
        if (signalSocket_ == invalidSocket) {
            QLOG(L"Core did not connect of signal socket.");
            return;
        }
        QLOG(L"Got connection from Python on signal socket.");
    }
    if (!w32_send_signal(signalSocket_)) {
        QLOG(L"Error writing to signal socket.");
        return;
    }
    retval = engine::JSValue::createBool(true);
}

void CoreObject::disconnect(const engine::JSValueList&, engine::JSValueRef&) {
    QLOG(L"Disconnecting.");
    shutdownConnection();
}

void CoreObject::shutdownConnection() {
    if (!started_)
        return;
    QLOG(L"Shutting down connection.");
    started_ = false;
    mmsg_queue_close(uiToCoreQueue_);
    mmsg_queue_close(coreToUiQueue_);

    if (signalSocket_ == invalidSocket && listenSocket_ != invalidSocket) {
        signalSocket_ = acceptPendingConnection(listenSocket_);
        listenSocket_ = invalidSocket;
    }
    QLOG(L"Write a byte to the signal socket.");
    if (!w32_send_signal(signalSocket_))
        QLOG(L"Error writing to signal socket.");

    QLOG(L"Waiting for receive thread to stop.");
    receiveThread_->join();
    QLOG(L"Waiting for core thread to stop.");
    const bool coreEnded = coreThread_->join(coreEndLimitMs_);
    w32_close_socket(signalSocket_);
    signalSocket_ = invalidSocket;
    interpreterOwner = nullptr;

    if (coreEnded) {
        QLOG(L"Both threads have stopped, deallocating thread objects and message queues.");
        receiveThread_.reset();
        coreThread_.reset();
        mmsg_queue_destroy(uiToCoreQueue_);
        mmsg_queue_destroy(coreToUiQueue_);
    } else {
        QLOG(L"The Core did not stop within %u ms; leaving it running.", coreEndLimitMs_);
        receiveThread_.reset();
        leaveCoreRunning();
    }
    uiToCoreQueue_ = coreToUiQueue_ = nullptr;
    context_.reset();
    QLOG(L"Connection shutdown complete.");
}

void CoreObject::leaveCoreRunning() {
    leftCore.thread = coreThread_.release();
    leftCore.uiToCore = uiToCoreQueue_;
    leftCore.coreToUi = coreToUiQueue_;
}

}  // namespace core
