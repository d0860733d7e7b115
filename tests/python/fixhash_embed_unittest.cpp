// fixhash in one process whose interpreter is finalised and initialised again, as the Core
// thread does on every connection: the module must import and work in each new interpreter.
#include <Python.h>
#include <gtest/gtest.h>

#include <string>

// CPython keeps some blocks past finalisation on purpose; a leak of the module's own shows in
// the tracemalloc test instead.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpython3";
}

namespace {

const char* const script = R"(
import gc, sys, weakref
sys.path.insert(0, module_dir)
import fixhash

class Table(fixhash.str_object):
    pass

cycle = Table({'a': 'text'})
cycle['self'] = cycle
alive = weakref.ref(cycle)
del cycle
gc.collect()
numbers = fixhash.uint64_uint64({-1: 2})
result = '%s %s %s %d' % (alive() is None, numbers.items(), str(numbers),
                          len([name for name in vars(fixhash) if not name.startswith('__')]))
)";

// One interpreter's life; the script's `result`, or a text naming what failed. Memory comes
// straight from malloc, so that a sanitizer build sees every table record.
std::string runInterpreter() {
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
    PyObject* moduleDir = PyUnicode_FromString(PAVO_PYTHON_DIR);
    if (globals && moduleDir && PyDict_SetItemString(globals, "module_dir", moduleDir) == 0 &&
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0) {
        PyObject* ran = PyRun_String(script, Py_file_input, globals, globals);
        PyObject* text = ran ? PyDict_GetItemString(globals, "result") : nullptr;
        if (text && PyUnicode_Check(text))
            result = PyUnicode_AsUTF8(text);
        Py_XDECREF(ran);
    }
    if (PyErr_Occurred())
        PyErr_Print();
    Py_XDECREF(moduleDir);
    Py_XDECREF(globals);
    if (Py_FinalizeEx() < 0)
        return "finalisation failed";
    return result;
}

TEST(FixhashEmbedding, ImportsAndWorksInEveryNewInterpreter) {
    for (int round = 1; round <= 3; ++round)
        EXPECT_EQ(runInterpreter(), "True [(18446744073709551615, 2)] <fixhash> 12") << "interpreter " << round;
}

}  // namespace
