// The modules `_pavo.createModule` can make, by lower-case name. The renderer application
// registers them at start (the modules live in other libraries than the root object); all
// calls run on the renderer thread.
#pragma once

#include "engine/js.h"
#include "quoraxlib/text.h"

// Makes a new, independent module object in the current context.
using ModuleFactory = engine::JSValueRef (*)();

// A later registration under the same name replaces the earlier one.
void registerModule(const quoraxlib::tstring& lowerCaseName, ModuleFactory factory);
void unregisterModule(const quoraxlib::tstring& lowerCaseName);
// Null when no module has that name.
ModuleFactory findModule(const quoraxlib::tstring& lowerCaseName);
