#include "extensions/prober/location.h"

#include <cstring>

namespace prober {

namespace {

const char* baseName(const char* path) {
    const char* base = path;
    for (const char* at = path; *at; ++at)
        if (*at == '/' || *at == '\\')
            base = at + 1;
    return base;
}

// Frames of the event loop's own machinery end the chain: what lies beyond them is the same
// for every task and only hides where the task is.
bool endsChain(const char* base) {
    return std::strcmp(base, "greenlet.py") == 0 || std::strcmp(base, "hub.py") == 0;
}

void appendLocation(std::string& text, const char* name, int line) {
    if (!text.empty())
        text += ',';
    text += name;
    text += ':';
    text += std::to_string(line);
}

}  // namespace

const char* codeFileName(PyCodeObject* code) {
    PyObject* name = code->co_filename;
    if (!name || !PyUnicode_Check(name))
        return "";
    const char* text = PyUnicode_AsUTF8(name);
    if (!text)
        PyErr_Clear();
    return text;
}

void buildPathText(PyFrameObject* frame, bool returning, std::string& text) {
    text.clear();
    Py_INCREF(frame);
    if (returning) {
        if (PyFrameObject* caller = PyFrame_GetBack(frame)) {
            Py_DECREF(frame);
            frame = caller;
        }
    }
    while (frame) {
        PyCodeObject* code = PyFrame_GetCode(frame);
        const char* name = code ? codeFileName(code) : nullptr;
        bool stop = !name || !*name || endsChain(baseName(name));
        if (!stop)
            appendLocation(text, baseName(name), PyFrame_GetLineNumber(frame));
        Py_XDECREF(code);
        PyFrameObject* caller = stop ? nullptr : PyFrame_GetBack(frame);
        Py_DECREF(frame);
        frame = caller;
    }
}

}  // namespace prober
