// The page of the JavaScript call being run, as the objects that act for it need it.
#pragma once

#include "quoraxlib/text.h"

// The address of the current context's frame up to (not including) its last "/"; empty
// outside a context or for a context without a frame.
quoraxlib::tstring currentPageBase();
