// The origins the program trusts with its native objects and its windows: its own resources
// (pavo://resources), the data directory (pavo://userdata), the configured UI's origin and the
// "trusted_origins" setting. Everything else is remote content.
#pragma once

#include "quoraxlib/text.h"

// The origin as a page's `self.origin` reports it, or as originOf gives it for an address;
// "null" (an opaque origin) and the empty text are never trusted. Safe on any thread.
bool isTrustedOrigin(const quoraxlib::tstring& origin);
