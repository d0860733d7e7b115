// Allocator and Queue: the same calls as the Core's ctypes module (quorax/mmsg.py), on the host's
// structures through core/mmsg.c. Only get(), which waits for a message, runs with the GIL
// released. The others hold the queue lock for a few list operations (no holder of it ever waits
// for the GIL) and keep the GIL: released on every call, it went to a busy Python thread (the
// mail worker) so often, for its switch interval of 5 ms each time, that a put and a take took
// 1.8 us on average instead of 0.8.
#include "extensions/mmsg/queuetypes.h"

#include <cstdint>
#include <vector>

#include "core/mmsg.h"

namespace mmsgext {
namespace {

struct AllocatorObject {
    PyObject_HEAD mmsg_allocator_t* table;
};

struct QueueObject {
    PyObject_HEAD mmsg_queue_t* queue;
    PyObject* allocator;  // the table's owner, kept for as long as the queue is used
};

bool addressOf(PyObject* value, void** address) {
    *address = PyLong_AsVoidPtr(value);
    if (!*address && !PyErr_Occurred())
        PyErr_SetString(PyExc_ValueError, "the address is null");
    return *address != nullptr;
}

PyObject* allocatorNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"address", nullptr};
    PyObject* addressArg;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Allocator", const_cast<char**>(keywords), &addressArg))
        return nullptr;
    void* address;
    if (!addressOf(addressArg, &address))
        return nullptr;
    auto* table = static_cast<mmsg_allocator_t*>(address);
    // The host's table becomes this module's: messages built here are freed by the host with it,
    // and the other way round.
    if (table->version != 1 || !mmsg_set_allocator(table)) {
        PyErr_SetString(PyExc_ValueError, "unknown allocator table version");
        return nullptr;
    }
    auto* self = reinterpret_cast<AllocatorObject*>(type->tp_alloc(type, 0));
    if (self)
        self->table = table;
    return reinterpret_cast<PyObject*>(self);
}

void allocatorDealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* queueNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"address", "allocator", nullptr};
    PyObject* addressArg;
    PyObject* allocator;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:Queue", const_cast<char**>(keywords), &addressArg, &allocator))
        return nullptr;
    const auto* state = static_cast<ModuleState*>(PyType_GetModuleState(type));
    if (!state)
        return nullptr;
    if (!PyObject_TypeCheck(allocator, reinterpret_cast<PyTypeObject*>(state->allocatorType))) {
        PyErr_SetString(PyExc_TypeError, "Queue() needs an Allocator");
        return nullptr;
    }
    void* address;
    if (!addressOf(addressArg, &address))
        return nullptr;
    auto* self = reinterpret_cast<QueueObject*>(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    self->queue = static_cast<mmsg_queue_t*>(address);
    self->allocator = Py_NewRef(allocator);
    return reinterpret_cast<PyObject*>(self);
}

int queueTraverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<QueueObject*>(self)->allocator);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int queueClear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<QueueObject*>(self)->allocator);
    return 0;
}

void queueDealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    queueClear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// The bytes of each argument, held until the message is queued. A bytes
// object always ends in a NUL after its data, so a text's part takes it along without a copy.
class Parts {
public:
    Parts() = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() {
        for (PyObject* object : held_)
            Py_DECREF(object);
    }
    bool add(PyObject* value, bool withNul) {
        PyObject* bytes = PyBytes_Check(value) ? Py_NewRef(value) : PyBytes_FromObject(value);
        if (!bytes)
            return false;
        held_.push_back(bytes);
        const uint64_t length = static_cast<uint64_t>(PyBytes_GET_SIZE(bytes)) + withNul;
        if (length > UINT32_MAX) {
            PyErr_SetString(PyExc_OverflowError, "a message part is longer than 4 GiB");
            return false;
        }
        parts_.push_back({PyBytes_AS_STRING(bytes), static_cast<uint32_t>(length)});
        return true;
    }
    const mmsg_part_t* data() const { return parts_.data(); }
    int count() const { return static_cast<int>(parts_.size()); }

private:
    std::vector<PyObject*> held_;
    std::vector<mmsg_part_t> parts_;
};

PyObject* queueParts(QueueObject* self, const Parts& parts) {
    return PyBool_FromLong(mmsg_queue_put(self->queue, parts.data(), parts.count()));
}

PyObject* queuePut(PyObject* self, PyObject* partList) {
    PyObject* sequence = PySequence_Fast(partList, "put() takes a sequence of bytes");
    if (!sequence)
        return nullptr;
    Parts parts;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
    bool ok = count <= INT32_MAX;
    if (!ok)
        PyErr_SetString(PyExc_OverflowError, "too many parts");
    for (Py_ssize_t i = 0; ok && i < count; ++i)
        ok = parts.add(PySequence_Fast_GET_ITEM(sequence, i), false);
    Py_DECREF(sequence);
    return ok ? queueParts(reinterpret_cast<QueueObject*>(self), parts) : nullptr;
}

PyObject* queuePutMessage(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    if (count != 3) {
        PyErr_Format(PyExc_TypeError, "put_message() takes 3 arguments (%zd given)", count);
        return nullptr;
    }
    // Any int, kept to its low 32 bits as the ctypes module does.
    const unsigned long long number = PyLong_AsUnsignedLongLongMask(args[0]);
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        return nullptr;
    uint32_t wire = static_cast<uint32_t>(number);
    Parts parts;
    PyObject* numberBytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(&wire), 4);
    if (!numberBytes)
        return nullptr;
    const bool ok = parts.add(numberBytes, false) && parts.add(args[1], true) && parts.add(args[2], true);
    Py_DECREF(numberBytes);
    return ok ? queueParts(reinterpret_cast<QueueObject*>(self), parts) : nullptr;
}

// The element's buffer as bytes; the element is freed either way.
PyObject* takeBuffer(mmsg_queue_elem_t* element) {
    PyObject* buffer = PyBytes_FromStringAndSize(static_cast<const char*>(element->data), element->length);
    mmsg_elem_free(element);
    return buffer;
}

PyObject* queueTake(PyObject* self, PyObject*) {
    mmsg_queue_t* queue = reinterpret_cast<QueueObject*>(self)->queue;
    int closed;
    mmsg_queue_elem_t* element = mmsg_queue_try_get(queue, &closed);
    if (!element)
        return Py_BuildValue("(OO)", Py_None, closed ? Py_True : Py_False);
    PyObject* buffer = takeBuffer(element);
    if (!buffer)
        return nullptr;
    PyObject* result = PyTuple_Pack(2, buffer, Py_False);
    Py_DECREF(buffer);
    return result;
}

PyObject* queueGet(PyObject* self, PyObject*) {
    mmsg_queue_t* queue = reinterpret_cast<QueueObject*>(self)->queue;
    mmsg_queue_elem_t* element;
    Py_BEGIN_ALLOW_THREADS element = mmsg_queue_get(queue);
    Py_END_ALLOW_THREADS if (!element) Py_RETURN_NONE;
    return takeBuffer(element);
}

PyObject* queueClose(PyObject* self, PyObject*) {
    mmsg_queue_close(reinterpret_cast<QueueObject*>(self)->queue);
    Py_RETURN_NONE;
}

PyMethodDef queueMethods[] = {
    {"put", queuePut, METH_O, "put(parts): queues the parts (bytes each) as one message; False when out of memory."},
    {"put_message", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(queuePutMessage)), METH_FASTCALL,
     "put_message(number, first, second): the three-part message, texts without their NUL."},
    {"take", queueTake, METH_NOARGS,
     "take(): without blocking, (buffer or None, closed); closed only when closed and empty."},
    {"get", queueGet, METH_NOARGS, "get(): waits for a message; None once the queue is closed and empty."},
    {"close", queueClose, METH_NOARGS, "close(): closes the queue and wakes its getters."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot allocatorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(allocatorNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(allocatorDealloc)},
    {Py_tp_doc, const_cast<char*>("Allocator(address): the host's allocator table, checked for its version.")},
    {0, nullptr},
};

PyType_Slot queueSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(queueNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(queueDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(queueTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(queueClear)},
    {Py_tp_methods, queueMethods},
    {Py_tp_doc, const_cast<char*>("Queue(address, allocator): one of the host's message queues.")},
    {0, nullptr},
};

}  // namespace

PyType_Spec allocatorSpec = {"_mmsg.Allocator", sizeof(AllocatorObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, allocatorSlots};

PyType_Spec queueSpec = {"_mmsg.Queue", sizeof(QueueObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE, queueSlots};

}  // namespace mmsgext
