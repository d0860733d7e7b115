// SIGTERM, SIGINT and SIGHUP (a session ending) end the program as File > Exit does: the pages get
// a few seconds to save (a question of theirs is not put to anyone, since a signal cannot
// answer), then the browsers close, the shut-down steps run and the window position is kept.
#pragma once

namespace shell {

// Once the main window exists; the signals are taken on the UI loop.
void AppCloseOnTerminationSignals();

}  // namespace shell
