// Titles of message boxes. A GTK message box names itself after its icon ("Warning",
// "Error") for screen readers; Pavo's say what they are about. UI thread only.
#pragma once

#include <string>

namespace desktop {

// Sets the caption of the message box (a GtkMessageDialog) and its accessible name to the title.
void setMessageBoxTitle(void* box, const std::string& title);

}  // namespace desktop
