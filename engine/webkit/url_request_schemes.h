// The custom schemes that URL requests may ask for, each with the factory that serves it.
// Filled when a scheme handler factory is registered with the engine; any thread.
#pragma once

#include <string>

#include "engine/resource_handler.h"

namespace engine::webkit {

// A null factory forgets the scheme.
void setRequestScheme(const std::wstring& scheme, const SchemeHandlerFactoryRef& factory);
// Null when the scheme is not registered.
SchemeHandlerFactoryRef requestSchemeFactory(const std::wstring& scheme);

}  // namespace engine::webkit
