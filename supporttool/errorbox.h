// The tool's message boxes, titled with its name and marked as errors.
#pragma once

#include "quoraxlib/text.h"

namespace supporttool {

// Shows text and waits for the user to close the box. The text also goes to standard error,
// for scripts and for a tool started without a display.
void showErrorBox(const quoraxlib::tstring& text);

}  // namespace supporttool
