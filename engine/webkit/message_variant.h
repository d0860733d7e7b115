// Process message arguments as the GVariant tuple a WebKitUserMessage carries ("(bis)" ...).
#pragma once

#include <glib.h>

#include <functional>

#include "engine/process_message.h"

namespace engine::webkit {

// A new floating tuple; null (with a log line) when an entry is null.
GVariant* toVariant(const ArgumentList& arguments);
// Null parameters give an empty list. False (with a log line) for anything but a tuple of
// booleans, int32 and strings.
bool fromVariant(GVariant* parameters, ArgumentList& arguments);
// Hands send the message's name and its arguments as a floating tuple, for the side's own
// webkit_user_message_new and send call; false, without calling send, when they cannot be carried.
bool sendAsUserMessage(const ProcessMessageRef& message,
                       const std::function<void(const char* name, GVariant* parameters)>& send);

}  // namespace engine::webkit
