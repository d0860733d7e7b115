// Process message arguments as the GVariant tuple a WebKitUserMessage carries ("(bis)" ...).
#pragma once

#include <glib.h>

#include "engine/process_message.h"

namespace engine::webkit {

// A new floating tuple; null (with a log line) when an entry is null.
GVariant* toVariant(const ArgumentList& arguments);
// Null parameters give an empty list. False (with a log line) for anything but a tuple of
// booleans, int32 and strings.
bool fromVariant(GVariant* parameters, ArgumentList& arguments);

}  // namespace engine::webkit
