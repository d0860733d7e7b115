// One table type: a Python object holding the head record of a uthash table whose records carry
// a key and a value of fixed kinds (kinds.h). `Spec` names the type and its two kinds and gives
// the words its TypeErrors use:
//   struct Spec { using Key = ...; using Value = ...;
//                 static constexpr const char *name, *keyWord, *valueWord; };
// Code that can run Python code (dropping a held object's last reference, or allocating a
// container, which may start the cyclic collector) never runs while a record of the table is
// in hand: such a record may be gone when it returns.
#pragma once

#include <Python.h>

#include "extensions/fixhash/hashconfig.h"
#include "extensions/fixhash/kinds.h"

namespace fixhash {

namespace doc {
inline constexpr char contains[] = "D.__contains__(k) -> True if D has a key k, else False";
inline constexpr char hasKey[] = "D.has_key(k) -> True if D has a key k, else False";
inline constexpr char getItem[] = "x.__getitem__(y) <==> x[y]";
inline constexpr char sizeOf[] = "D.__sizeof__() -> size of D in memory, in bytes";
inline constexpr char get[] = "D.get(k[,d]) -> D[k] if k in D, else d.  d defaults to None.";
inline constexpr char clear[] = "D.clear() -> None.  Remove all items from D.";
inline constexpr char keys[] = "D.keys() -> list of D's keys";
inline constexpr char values[] = "D.values() -> list of D's values";
inline constexpr char items[] = "D.items() -> list of D's (key, value) pairs, as 2-tuples";
}  // namespace doc

template <class Spec>
struct TableType {
    using K = typename Spec::Key;
    using V = typename Spec::Value;

    // The handle first: a lookup walking a bucket's chain reads its hash, key length and next
    // pointer, which then sit within one cache line more often than not.
    struct Entry {
        UT_hash_handle hh;
        typename K::Storage key;
        typename V::Storage value;
    };

    struct Object {
        PyObject_HEAD Entry* head;  // null while the table is empty
    };

    static Object* table(PyObject* self) { return reinterpret_cast<Object*>(self); }
    static Py_ssize_t count(PyObject* self) { return HASH_COUNT(table(self)->head); }

    // Converting ---------------------------------------------------------------------------

    // 0 with `out` set, or -1 with the exception set ("key must be of type ...").
    static int keyFrom(PyObject* object, typename K::Probe& out) {
        switch (K::fromPython(object, out)) {
            case Conversion::ok: return 0;
            case Conversion::wrongKind:
                PyErr_Format(PyExc_TypeError, "key must be of type %s", Spec::keyWord);
                return -1;
            case Conversion::failed: break;
        }
        return -1;
    }

    static int valueFrom(PyObject* object, typename V::Probe& out) {
        switch (V::fromPython(object, out)) {
            case Conversion::ok: return 0;
            case Conversion::wrongKind:
                PyErr_Format(PyExc_TypeError, "value must be of type %s", Spec::valueWord);
                return -1;
            case Conversion::failed: break;
        }
        return -1;
    }

    // For membership and get(): true with `out` set when the object can be a key at all; a
    // wrong kind, or a str that has no UTF-8 form, simply is not in the table.
    static bool probeFrom(PyObject* object, typename K::Probe& out) {
        switch (K::fromPython(object, out)) {
            case Conversion::ok: return true;
            case Conversion::wrongKind: return false;
            case Conversion::failed:
                if (PyErr_ExceptionMatches(PyExc_UnicodeError))
                    PyErr_Clear();
                return false;
        }
        return false;
    }

    // Records ------------------------------------------------------------------------------

    static unsigned hashOf(const typename K::Probe& key) {
        unsigned hashv = 0;
        HASH_VALUE(K::keyData(key), K::keySize(key), hashv);
        return hashv;
    }

    static Entry* find(Object* self, const typename K::Probe& key, unsigned hashv) {
        Entry* found = nullptr;
        HASH_FIND_BYHASHVALUE(hh, self->head, K::keyData(key), K::keySize(key), hashv, found);
        return found;
    }

    static Entry* find(Object* self, const typename K::Probe& key) { return find(self, key, hashOf(key)); }

    // A new record goes to the end of the insertion order; an existing one keeps its place.
    static int insert(Object* self, const typename K::Probe& key, const typename V::Probe& value) {
        unsigned hashv = hashOf(key);
        if (Entry* existing = find(self, key, hashv)) {
            if (!V::replace(existing->value, value)) {
                PyErr_NoMemory();
                return -1;
            }
            return 0;
        }
        auto* entry = static_cast<Entry*>(allocator.malloc(sizeof(Entry)));
        if (!entry) {
            PyErr_NoMemory();
            return -1;
        }
        if (!K::store(key, entry->key)) {
            allocator.free(entry);
            PyErr_NoMemory();
            return -1;
        }
        if (!V::store(value, entry->value)) {
            K::release(entry->key);
            allocator.free(entry);
            PyErr_NoMemory();
            return -1;
        }
        HASH_ADD_KEYPTR_BYHASHVALUE(hh, self->head, K::keyData(entry->key), K::keySize(key), hashv, entry);
        if (!entry->hh.tbl) {
            destroy(entry);
            PyErr_NoMemory();
            return -1;
        }
        return 0;
    }

    // Frees a record that is not (or no longer) in the table; its value goes last, since
    // letting it go may run Python code.
    static void destroy(Entry* entry) {
        typename V::Storage value = entry->value;
        K::release(entry->key);
        allocator.free(entry);
        V::release(value);
    }

    // The table is emptied in one step before any record is released, so code run by a
    // released value sees an empty (and usable) table, not a half-freed one.
    static void clearEntries(Object* self) {
        Entry* entry = self->head;
        HASH_CLEAR(hh, self->head);
        while (entry) {
            auto* next = static_cast<Entry*>(entry->hh.next);
            destroy(entry);
            entry = next;
        }
    }

    // Slots --------------------------------------------------------------------------------

    static int init(PyObject* self, PyObject* args, PyObject* kwds) {
        static const char* keywords[] = {"initializer", nullptr};
        PyObject* initializer = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O", const_cast<char**>(keywords), &initializer))
            return -1;
        if (!initializer)
            return 0;
        if (!PyDict_Check(initializer)) {
            PyErr_SetString(PyExc_TypeError, "initializer must be a dict");
            return -1;
        }
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(initializer, &position, &key, &value)) {
            // Held across the assignment: a value released by it may change the dict.
            Py_INCREF(key);
            Py_INCREF(value);
            int result = assign(self, key, value);
            Py_DECREF(key);
            Py_DECREF(value);
            if (result < 0)
                return -1;
        }
        return 0;
    }

    static void dealloc(PyObject* self) {
        if constexpr (V::holdsObjects) {
            PyObject_GC_UnTrack(self);
            // Tables nested deeply in tables would otherwise free each other recursively until
            // the stack runs out; past a depth the trashcan defers the object and skips the body.
            Py_TRASHCAN_BEGIN(self, dealloc) release(self);
            Py_TRASHCAN_END
        } else {
            release(self);
        }
    }

    static void release(PyObject* self) {
        PyTypeObject* type = Py_TYPE(self);
        clearEntries(table(self));
        type->tp_free(self);
        Py_DECREF(type);
    }

    static int traverse(PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));
        if constexpr (V::holdsObjects) {
            for (Entry* entry = table(self)->head; entry; entry = static_cast<Entry*>(entry->hh.next)) {
                if (int result = V::visit(entry->value, visit, arg))
                    return result;
            }
        }
        return 0;
    }

    static int gcClear(PyObject* self) {
        clearEntries(table(self));
        return 0;
    }

    static PyObject* str(PyObject*) { return PyUnicode_FromString("<fixhash>"); }

    static Py_ssize_t length(PyObject* self) { return count(self); }

    static PyObject* subscript(PyObject* self, PyObject* keyObject) {
        typename K::Probe key;
        if (keyFrom(keyObject, key) < 0)
            return nullptr;
        Entry* entry = find(table(self), key);
        if (!entry) {
            K::raiseMissing(key);
            return nullptr;
        }
        return V::toPython(entry->value);
    }

    static int remove(PyObject* self, PyObject* keyObject) {
        typename K::Probe key;
        if (keyFrom(keyObject, key) < 0)
            return -1;
        Object* t = table(self);
        Entry* entry = find(t, key);
        if (!entry) {
            K::raiseMissing(key);
            return -1;
        }
        HASH_DELETE(hh, t->head, entry);
        destroy(entry);
        return 0;
    }

    static int assign(PyObject* self, PyObject* keyObject, PyObject* valueObject) {
        if (!valueObject)
            return remove(self, keyObject);
        typename K::Probe key;
        if (keyFrom(keyObject, key) < 0)
            return -1;
        typename V::Probe value;
        if (valueFrom(valueObject, value) < 0)
            return -1;
        return insert(table(self), key, value);
    }

    static int contains(PyObject* self, PyObject* keyObject) {
        typename K::Probe key;
        if (!probeFrom(keyObject, key))
            return PyErr_Occurred() ? -1 : 0;
        return find(table(self), key) != nullptr;
    }

    // Methods ------------------------------------------------------------------------------

    static PyObject* containsMethod(PyObject* self, PyObject* keyObject) {
        int found = contains(self, keyObject);
        return found < 0 ? nullptr : PyBool_FromLong(found);
    }

    static PyObject* getItemMethod(PyObject* self, PyObject* keyObject) { return subscript(self, keyObject); }

    static PyObject* get(PyObject* self, PyObject* args) {
        PyObject* keyObject = nullptr;
        PyObject* fallback = Py_None;
        if (!PyArg_UnpackTuple(args, "get", 1, 2, &keyObject, &fallback))
            return nullptr;
        typename K::Probe key;
        if (!probeFrom(keyObject, key))
            return PyErr_Occurred() ? nullptr : Py_NewRef(fallback);
        Entry* entry = find(table(self), key);
        return entry ? V::toPython(entry->value) : Py_NewRef(fallback);
    }

    static PyObject* clear(PyObject* self, PyObject*) {
        clearEntries(table(self));
        Py_RETURN_NONE;
    }

    // Making a list may run the collector, and code it runs may change the table: the lists
    // are all made first, and the walk starts only when they fit the table as it is then. The
    // walk itself creates no object the collector tracks.
    template <size_t N, class Fill>
    static bool walkIntoLists(PyObject* self, PyObject* (&lists)[N], Fill fill) {
        for (;;) {
            Py_ssize_t size = count(self);
            bool made = true;
            for (PyObject*& list : lists) {
                list = made ? PyList_New(size) : nullptr;
                made = made && list;
            }
            if (made && count(self) == size)
                break;
            for (PyObject* list : lists)
                Py_XDECREF(list);
            if (!made)
                return false;
        }
        Py_ssize_t index = 0;
        for (Entry* entry = table(self)->head; entry; entry = static_cast<Entry*>(entry->hh.next)) {
            if (!fill(entry, index++)) {
                for (PyObject* list : lists)
                    Py_DECREF(list);
                return false;
            }
        }
        return true;
    }

    // Stores a new reference, or returns false for a failed conversion.
    static bool put(PyObject* list, Py_ssize_t index, PyObject* item) {
        if (!item)
            return false;
        PyList_SET_ITEM(list, index, item);
        return true;
    }

    static PyObject* keys(PyObject* self, PyObject*) {
        PyObject* lists[1];
        if (!walkIntoLists(self, lists, [&](Entry* entry, Py_ssize_t index) {
                return put(lists[0], index, K::toPython(entry->key));
            }))
            return nullptr;
        return lists[0];
    }

    static PyObject* values(PyObject* self, PyObject*) {
        PyObject* lists[1];
        if (!walkIntoLists(self, lists, [&](Entry* entry, Py_ssize_t index) {
                return put(lists[0], index, V::toPython(entry->value));
            }))
            return nullptr;
        return lists[0];
    }

    // The pairs are made once the walk is over: tuples are tracked by the collector.
    static PyObject* items(PyObject* self, PyObject*) {
        PyObject* lists[2];
        if (!walkIntoLists(self, lists, [&](Entry* entry, Py_ssize_t index) {
                return put(lists[0], index, K::toPython(entry->key)) && put(lists[1], index, V::toPython(entry->value));
            }))
            return nullptr;
        auto [result, valueList] = lists;
        for (Py_ssize_t index = 0; index < PyList_GET_SIZE(result); ++index) {
            PyObject* key = PyList_GET_ITEM(result, index);
            PyObject* pair = PyTuple_Pack(2, key, PyList_GET_ITEM(valueList, index));
            if (!pair) {
                Py_DECREF(result);
                Py_DECREF(valueList);
                return nullptr;
            }
            PyList_SET_ITEM(result, index, pair);
            Py_DECREF(key);
        }
        Py_DECREF(valueList);
        return result;
    }

    static PyObject* sizeOf(PyObject* self, PyObject*) {
        size_t size = static_cast<size_t>(Py_TYPE(self)->tp_basicsize);
        Entry* head = table(self)->head;
        if (head) {
            size += sizeof(UT_hash_table) + head->hh.tbl->num_buckets * sizeof(UT_hash_bucket);
            for (Entry* entry = head; entry; entry = static_cast<Entry*>(entry->hh.next))
                size += K::payload(entry->key) + V::payload(entry->value) + sizeof(UT_hash_handle);
        }
        return PyLong_FromSize_t(size);
    }

    // The type ------------------------------------------------------------------------------

    static PyType_Spec* spec() {
        static PyMethodDef methods[] = {
            {"__contains__", containsMethod, METH_O | METH_COEXIST, doc::contains},
            {"has_key", containsMethod, METH_O, doc::hasKey},
            {"__getitem__", getItemMethod, METH_O | METH_COEXIST, doc::getItem},
            {"__sizeof__", sizeOf, METH_NOARGS, doc::sizeOf},
            {"get", get, METH_VARARGS, doc::get},
            {"clear", clear, METH_NOARGS, doc::clear},
            {"keys", keys, METH_NOARGS, doc::keys},
            {"values", values, METH_NOARGS, doc::values},
            {"items", items, METH_NOARGS, doc::items},
            {nullptr, nullptr, 0, nullptr},
        };
        static PyType_Slot slots[] = {
            {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
            {Py_tp_init, reinterpret_cast<void*>(init)},
            {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
            {Py_tp_str, reinterpret_cast<void*>(str)},
            {Py_tp_methods, methods},
            {Py_mp_length, reinterpret_cast<void*>(length)},
            {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
            {Py_mp_ass_subscript, reinterpret_cast<void*>(assign)},
            {Py_sq_contains, reinterpret_cast<void*>(contains)},
            // Given to every type: a Python subclass is tracked by the collector even when this
            // type is not, and reaches its own type only through this traverse.
            {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(gcClear)},
            {0, nullptr},
        };
        static PyType_Spec spec = {
            Spec::name, sizeof(Object),
            0,          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | (V::holdsObjects ? Py_TPFLAGS_HAVE_GC : 0),
            slots,
        };
        return &spec;
    }
};

}  // namespace fixhash
