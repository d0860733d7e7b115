#pragma once

#include <string>

namespace prober {

// The statement's text with its literal numbers and IN lists folded, so that executions of one
// statement with different values share a record: "IN (1, 2)" becomes "IN (#)" and " 42" " #".
std::string normalizeStatement(const char* text);

}  // namespace prober
