// The two callbacks the updater calls on its own thread before it ends the program.
#pragma once

namespace shell {

// Asks every browser to close (on the UI thread), waits for the main browser's answer and
// returns whether the program may shut down.
bool updaterCanShutDown();
// Returns once the program has left its message loop.
void updaterShutdownRequested();

}  // namespace shell
