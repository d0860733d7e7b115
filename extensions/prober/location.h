// Location texts of a Python frame, in the two forms the core keeps.
#pragma once

#include <Python.h>

#include <string>

namespace prober {

// The code object's file name as UTF-8, exactly as the code object holds it: "" when it has
// none, NULL (error cleared) when it cannot be encoded.
const char* codeFileName(PyCodeObject* code);

// "name:line,name:line,..." for the chain of frames from `frame` outwards (from its caller when
// `returning` and there is one), each file name without its directory. The walk stops at a frame
// without code or file name, or at "greenlet.py" and "hub.py". Empty when no frame qualified.
void buildPathText(PyFrameObject* frame, bool returning, std::string& text);

}  // namespace prober
