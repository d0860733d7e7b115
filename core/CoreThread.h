// The Core thread: runs the Core's startup module on an embedded interpreter, handing it the
// queues, the allocator table and the signal port, until its launch_main returns.
#pragma once

#include <cstdint>
#include <memory>

#include "core/mmsg.h"
#include "quoraxlib/Thread.h"
#include "quoraxlib/text.h"

namespace core {

// What core.startup hands to the Core (demo/core/PROTOCOL.md names them the same way); written
// before the thread starts, then read only by it.
struct CoreLaunchParams {
    quoraxlib::tstring mailboxPath;  // the Maildir the Core shows; empty: its default
    quoraxlib::tstring mode;         // empty for mail; "bench" adds the demo Core's bursts
    quoraxlib::tstring pageBase;     // the calling page's address up to its last "/"
    bool debug = false;              // "d" to the Core, else "p"
    bool console = false;            // "c" to the Core, else "n"
    mmsg_queue_t* uiToCoreQueue = nullptr;
    mmsg_queue_t* coreToUiQueue = nullptr;
    std::uint16_t signalPort = 0;
};

// "PavoCore", 4 MiB of stack. Exit code 0 when launch_main was called and returned a value,
// -1 otherwise. Whichever way it ends, it closes the Core-to-UI queue, so that the page gets its
// dropped-connection call. Only one may run at a time in a process: the interpreter is process-wide.
class CoreThread : public quoraxlib::Thread {
public:
    explicit CoreThread(std::unique_ptr<CoreLaunchParams> params);
    ~CoreThread() override;

protected:
    int run() override;

private:
    std::unique_ptr<CoreLaunchParams> params_;
};

// Where fixhash and _prober live: the program's "python" directory (beside an installed
// program, next to bin/ in a build tree); empty when it does not exist.
quoraxlib::tstring getProgramPythonDirectory();

// A Python string literal for text: r'text' when that reads back unchanged, else an escaped
// literal, so that no path can change what a command does.
quoraxlib::tstring pythonStringLiteral(const quoraxlib::tstring& text);

}  // namespace core
