// Where the pavo program is installed, in both of its processes. A web process runs WebKit's own
// executable, so the directory of the running executable does not lead there; code of either
// side that looks for files beside the program asks here.
#pragma once

#include <string>

namespace engine {

// Without a trailing separator; empty when it is not known.
std::wstring getProgramDirectory();

}  // namespace engine
