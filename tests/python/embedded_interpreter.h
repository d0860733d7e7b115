// One life of an embedded interpreter, as the Core thread has it on every connection: initialise
// in isolated form, run a script, finalise.
#pragma once

#include <Python.h>

#include <functional>
#include <string>

// Runs `script` with the globals `fill` sets (false: the script is not run) and returns the
// script's `result`, or a text naming what failed. Memory comes straight from malloc, so that a
// sanitizer build sees every block.
inline std::string runInNewInterpreter(const char* script, const std::function<bool(PyObject* globals)>& fill) {
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
    if (PyStatus_Exception(Py_PreInitialize(&preconfig)))
        return "pre-initialisation failed";

    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;
    config.write_bytecode = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        return "initialisation failed";

    std::string result = "script failed";
    PyObject* globals = PyDict_New();
    if (globals && PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0 && fill(globals)) {
        PyObject* ran = PyRun_String(script, Py_file_input, globals, globals);
        PyObject* text = ran ? PyDict_GetItemString(globals, "result") : nullptr;
        if (text && PyUnicode_Check(text))
            result = PyUnicode_AsUTF8(text);
        Py_XDECREF(ran);
    }
    if (PyErr_Occurred())
        PyErr_Print();
    Py_XDECREF(globals);
    if (Py_FinalizeEx() < 0)
        return "finalisation failed";
    return result;
}

// Sets globals[name] to `value`, taking the reference; false when value is null or the set fails.
inline bool setGlobal(PyObject* globals, const char* name, PyObject* value) {
    const bool ok = value && PyDict_SetItemString(globals, name, value) == 0;
    Py_XDECREF(value);
    return ok;
}
