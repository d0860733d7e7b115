// A new file of a unique name beside a target, for writing a file that is moved into place
// only when complete.
#pragma once

#include "quoraxlib/text.h"

namespace supporttool {

// Creates an empty file, readable by the user alone, in the directory of target and named after
// it (hidden, with a unique suffix). Its path, or empty with one log line on failure.
quoraxlib::tstring createTemporaryBeside(const quoraxlib::tstring& target);

}  // namespace supporttool
