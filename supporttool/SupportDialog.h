// The tool's window: the message, a moving progress bar and OK, over the main program's window.
// Everything here runs on the dialog's (GTK) thread; the job runs on a worker thread.
#pragma once

#include <memory>

#include "supporttool/JobThread.h"
#include "supporttool/arguments.h"

namespace supporttool {

class SupportDialog {
public:
    SupportDialog(const Arguments& arguments, JobThread::Job work);
    ~SupportDialog();
    SupportDialog(const SupportDialog&) = delete;
    SupportDialog& operator=(const SupportDialog&) = delete;

    // Creates, places and shows the window and starts the job. Destroying the window (OK, the
    // close button) ends the main loop.
    void show();

    // True while the worker has not handed back its result.
    bool jobRunning() const;
    bool jobSucceeded() const;

private:
    struct PlatformData;
    std::unique_ptr<PlatformData> platform_;
};

}  // namespace supporttool
