// The main window as the desktop services see it: the owner of dialogs and the window that
// flashes. The window code registers it; everything here runs on the UI thread.
#pragma once

namespace desktop {

// An opaque toolkit window (a GtkWindow here); null while there is none.
using NativeWindow = void*;

void setMainWindow(NativeWindow window);
NativeWindow getMainWindow();

// Asks for the user's attention until the window comes to the front.
void flashMainWindow();

// One short request for attention (the caption's single inversion elsewhere).
void flashMainWindowOnce();

}  // namespace desktop
