// The GLib ownership wrapper as the WebKit backend spells it.
#pragma once

#include "quoraxlib/gobject_ptr_glib.h"

namespace engine::webkit {

using quoraxlib::GCharPtr;
using quoraxlib::GErrorOut;
using quoraxlib::GObjectPtr;
using quoraxlib::GVariantPtr;
using quoraxlib::retainGObject;

}  // namespace engine::webkit
