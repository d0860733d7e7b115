// Keys pass by the screen reader, which may take them as its own commands, before the window
// gets them. UI thread only.
#pragma once

namespace engine::webkit {

// Call once, after GTK has started its accessibility bridge.
void askScreenReaderBeforeKeys();

}  // namespace engine::webkit
