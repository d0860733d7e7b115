#include "shell/messagewindow.h"

#include <glib.h>

#include "shell/AppStartup.h"

namespace shell {

struct MessageWindow::PlatformData {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int quitCode = 0;  // UI thread
};

namespace {

struct Command {
    MessageWindow::PlatformData* data;
    int command;
};

}  // namespace

MessageWindow::MessageWindow() : data_(new PlatformData) {}

MessageWindow::~MessageWindow() {
    g_main_loop_unref(data_->loop);
    delete data_;
}

void MessageWindow::postCommand(int command) {
    // Always through the loop, never at once: a quit posted before run() still ends it.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer state) -> gboolean {
            auto* posted = static_cast<Command*>(state);
            if (posted->command == kQuitCommand) {
                posted->data->quitCode = 0;
                g_main_loop_quit(posted->data->loop);
            }
            return G_SOURCE_REMOVE;
        },
        new Command{data_, command}, [](gpointer state) { delete static_cast<Command*>(state); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

int MessageWindow::run() {
    g_main_loop_run(data_->loop);
    return data_->quitCode;
}

}  // namespace shell
