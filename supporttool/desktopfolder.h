// The user's desktop folder, where the log archive is put.
#pragma once

#include "quoraxlib/text.h"

namespace supporttool {

// The desktop folder, created when missing; empty when there is none. Writes no log line.
quoraxlib::tstring getDesktopFolder();

}  // namespace supporttool
