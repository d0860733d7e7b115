// SIGTERM and SIGINT end the program as File > Exit does: the browsers close (without asking the
// page, since a signal cannot answer), the shut-down steps run and the window position is kept.
#pragma once

namespace shell {

// Once the main window exists; the signals are taken on the UI loop.
void AppCloseOnTerminationSignals();

}  // namespace shell
