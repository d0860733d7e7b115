// The _prober module: a line-level time, memory and SQL profiler for the Core.

#include "extensions/prober/ProberCore.h"
#include "extensions/prober/greenletapi.h"
#include "extensions/prober/memoryhook.h"
#include "extensions/prober/perfcounter.h"
#include "extensions/prober/proberobject.h"
#include "extensions/prober/settracesource.h"

#include <Python.h>

namespace prober {

namespace {

struct ModuleState {
    PyTypeObject* proberType;
    bool counted;  // in liveModules: exec got that far
};

ModuleState* stateOf(PyObject* module) {
    return static_cast<ModuleState*>(PyModule_GetState(module));
}

// Modules alive in the process; the tables go with the last one (its interpreter is ending, and
// the frame and greenlet records name its objects).
int liveModules = 0;

PyObject* generateObjectReport(PyObject*, PyObject*) {
    return PyUnicode_FromString(
        "This function requires a Python compiled with -DPY_GETOBJECTS_WITH_FN; rebuild Python "
        "with ./build.py -dcvT\n");
}

PyObject* cleanupObjectReport(PyObject*, PyObject*) {
    Py_RETURN_NONE;
}

int moduleExec(PyObject* module) {
    ModuleState* state = stateOf(module);
    state->proberType = createProberType(module);
    if (!state->proberType)
        return -1;
    if (PyModule_AddType(module, state->proberType) < 0)
        return -1;
    ++liveModules;
    state->counted = true;
    return 0;
}

int moduleTraverse(PyObject* module, visitproc visit, void* arg) {
    Py_VISIT(stateOf(module)->proberType);
    return 0;
}

int moduleClear(PyObject* module) {
    Py_CLEAR(stateOf(module)->proberType);
    return 0;
}

void moduleFree(void* object) {
    PyObject* module = static_cast<PyObject*>(object);
    bool counted = stateOf(module)->counted;
    moduleClear(module);
    if (!counted || --liveModules > 0)
        return;
    core().setActive(false, perfCounter());
    syncMemoryHooks();
    clearTraceSource();
    forgetGreenletApi();
    core().reset();
}

PyMethodDef moduleMethods[] = {
    {"generate_object_report", generateObjectReport, METH_O,
     "Report the live objects (needs an interpreter built to walk them)."},
    {"cleanup_object_report", cleanupObjectReport, METH_O, "Release what the object report holds."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot moduleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(moduleExec)},
    {0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT,
    "_prober",
    "Line-level time, memory and SQL profiler.\n\n"
    "One prober per process: its tables are module-wide, whichever prober object switched it "
    "on. Times are in ticks of 100 ns (a 10 MHz performance counter read from the monotonic "
    "clock); the 'time' report leaves out locations below 1000 ticks (100 us). Memory is "
    "seen by wrapping the interpreter's MEM and OBJ allocator domains while the memory probe is "
    "on and the prober enabled. In a 'memory' report each location lists, while single_path is "
    "on, the frame chains that hold its memory.",
    sizeof(ModuleState),
    moduleMethods,
    moduleSlots,
    moduleTraverse,
    moduleClear,
    moduleFree,
};

}  // namespace

}  // namespace prober

PyMODINIT_FUNC PyInit__prober() {  // NOLINT(bugprone-reserved-identifier): the name Python looks for
    return PyModuleDef_Init(&prober::moduleDef);
}
