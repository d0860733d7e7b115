#include "extensions/prober/proberobject.h"

#include "extensions/prober/ProberCore.h"
#include "extensions/prober/greenletapi.h"
#include "extensions/prober/memoryhook.h"
#include "extensions/prober/perfcounter.h"
#include "extensions/prober/reports.h"
#include "extensions/prober/settracesource.h"
#include "extensions/prober/sqlcallbacks.h"

#include <cstdint>

namespace prober {

namespace {

struct ProberObject {
    PyObject_HEAD PyObject* enabled;
};

ProberObject* self(PyObject* object) {
    return reinterpret_cast<ProberObject*>(object);
}

void setEnabled(PyObject* object, PyObject* value) {
    Py_INCREF(value);
    Py_XSETREF(self(object)->enabled, value);
}

PyObject* proberNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", "prober",
                     "exactly", static_cast<Py_ssize_t>(0), "s", given);
        return nullptr;
    }
    if (kwargs && PyDict_GET_SIZE(kwargs) != 0) {
        Py_ssize_t position = 0;
        PyObject *key, *value;
        PyDict_Next(kwargs, &position, &key, &value);
        PyErr_Format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%.200S'", "prober", key);
        return nullptr;
    }
    PyObject* object = type->tp_alloc(type, 0);
    if (object)
        setEnabled(object, Py_False);
    return object;
}

int proberTraverse(PyObject* object, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(object));
    Py_VISIT(self(object)->enabled);
    return 0;
}

int proberClear(PyObject* object) {
    Py_CLEAR(self(object)->enabled);
    return 0;
}

void proberDealloc(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    PyObject_GC_UnTrack(object);
    proberClear(object);
    type->tp_free(object);
    Py_DECREF(type);
}

PyObject* getEnabled(PyObject* object, void*) {
    PyObject* value = self(object)->enabled ? self(object)->enabled : Py_False;
    Py_INCREF(value);
    return value;
}

int putEnabled(PyObject* object, PyObject* value, void*) {
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "cannot delete the enabled attribute");
        return -1;
    }
    setEnabled(object, value);
    return 0;
}

PyObject* enable(PyObject* object, PyObject*) {
    importGreenletApi();
    startTraceSource(object);
    setEnabled(object, Py_True);
    core().setActive(true, perfCounter());
    syncMemoryHooks();
    Py_RETURN_NONE;
}

PyObject* disable(PyObject* object, PyObject*) {
    setEnabled(object, Py_False);
    stopTraceSource();
    core().setActive(false, perfCounter());
    syncMemoryHooks();
    clearLineCache();
    Py_RETURN_NONE;
}

PyObject* setProbes(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"time", "memory", "fds", "dump", "single_path", "dump_mask", nullptr};
    int time, memory, fds, dump, singlePath = 0;
    PyObject* maskObject = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "pppp|pO:_set_probes", const_cast<char**>(keywords), &time, &memory,
                                     &fds, &dump, &singlePath, &maskObject))
        return nullptr;
    Probes probes;
    probes.time = time;
    probes.memory = memory;
    probes.fds = fds;
    probes.dump = dump;
    probes.singlePath = singlePath;
    probes.dumpMask = 8191;
    if (maskObject) {
        PyObject* index = PyNumber_Index(maskObject);
        if (!index)
            return nullptr;
        probes.dumpMask = PyLong_AsUnsignedLongLong(index);
        Py_DECREF(index);
        if (PyErr_Occurred())
            return nullptr;
    }
    core().setProbes(probes);
    syncMemoryHooks();
    Py_RETURN_NONE;
}

PyObject* getTopN(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"N", "by", "single_path", nullptr};
    Py_ssize_t limit = 100;
    const char* by = "time";
    int singlePath = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|nsp:get_top_N", const_cast<char**>(keywords), &limit, &by,
                                     &singlePath))
        return nullptr;
    if (limit < 0) {
        PyErr_SetString(PyExc_ValueError, "N must not be negative");
        return nullptr;
    }
    return buildReport(by, static_cast<size_t>(limit), singlePath);
}

template <typename Function>
PyObject* addressOf(Function function) {
    return PyLong_FromUnsignedLongLong(reinterpret_cast<uintptr_t>(function));
}

PyObject* profileCallbackAddress(PyObject*, PyObject*) {
    return addressOf(proberSqlProfileCallback);
}

PyObject* ioCallbackAddress(PyObject*, PyObject*) {
    return addressOf(proberSqlIoCallback);
}

PyMethodDef methods[] = {
    {"_enable", enable, METH_NOARGS, nullptr},
    {"_disable", disable, METH_NOARGS, nullptr},
    {"_set_probes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setProbes)),
     METH_VARARGS | METH_KEYWORDS, "Enable/disable probing of particular resources."},
    {"get_top_N", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(getTopN)), METH_VARARGS | METH_KEYWORDS,
     "get_top_N(N=100, by='time', single_path=False)\n\n"
     "Return the timing information for the top N lines by the criterion 'time', 'memory', "
     "'sql', 'fds' or 'largest-allocation'."},
    {"get_sqlite_profile_callback_pointer_as_long_long", profileCallbackAddress, METH_NOARGS,
     "Return the address of the C callback for SQLite profiling as a Python long."},
    {"get_sqlite_profile_io_callback_pointer_as_long_long", ioCallbackAddress, METH_NOARGS,
     "Return the address of the C callback for SQLite I/O profiling as a Python long."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"enabled", getEnabled, putEnabled, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Time the execution of lines of Python code.")},
    {Py_tp_new, reinterpret_cast<void*>(proberNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(proberDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(proberTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(proberClear)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

PyType_Spec spec = {
    "_prober.prober",
    sizeof(ProberObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE,
    slots,
};

}  // namespace

PyTypeObject* createProberType(PyObject* module) {
    return reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &spec, nullptr));
}

}  // namespace prober
