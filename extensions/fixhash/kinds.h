// The machine kinds a table's keys and values have, and how each is converted from and back to
// Python. Every kind gives:
//   Probe       what a Python object converts to; a str probe borrows the object's UTF-8 text,
//               so looking a key up allocates nothing
//   Storage     what a record holds
//   fromPython  ok, wrongKind (nothing raised) or failed (exception set)
//   store       Storage from a Probe; replace overwrites one in place; both are false only when
//               out of memory, and replace then leaves the old value as it was
//   release     frees a copy or drops a reference (which may run any Python code)
//   toPython    a new reference, or null with the exception set
//   payload     the bytes the entry's part counts in __sizeof__
// Key kinds also give keyData/keySize (the bytes hashed and compared) and raiseMissing (the
// KeyError text).
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "extensions/fixhash/allocator.h"

namespace fixhash {

enum class Conversion { ok, wrongKind, failed };

// Sets KeyError with `text` (a new reference, or null with an exception already set).
inline void raiseKeyError(PyObject* text) {
    if (text) {
        PyErr_SetObject(PyExc_KeyError, text);
        Py_DECREF(text);
    }
}

template <class... Args>
void raiseKeyErrorFormatted(const char* format, Args... args) {
    // Wide enough for "%lf" of the largest double (309 digits and six decimals).
    char text[400];
    std::snprintf(text, sizeof text, format, args...);
    raiseKeyError(PyUnicode_FromString(text));
}

// NUL-terminated copy of `length` bytes; null when out of memory.
inline char* copyText(const char* text, size_t length) {
    auto* copy = static_cast<char*>(allocator.malloc(length + 1));
    if (copy) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// Numbers kept as their bytes: hashed and compared as those bytes, so 0.0 and -0.0 are two keys
// and a NaN matches only a NaN with the same bits.
template <class T>
struct FixedKind {
    using Storage = T;
    using Probe = T;
    static constexpr bool holdsObjects = false;

    static const void* keyData(const T& value) { return &value; }
    static unsigned keySize(const T&) { return sizeof(T); }
    static bool store(T probe, T& storage) {
        storage = probe;
        return true;
    }
    static bool replace(T& storage, T probe) { return store(probe, storage); }
    static void release(T&) {}
    static size_t payload(const T&) { return sizeof(T); }
};

struct DoubleKind : FixedKind<double> {
    static Conversion fromPython(PyObject* object, double& out) {
        if (!PyFloat_Check(object))
            return Conversion::wrongKind;
        out = PyFloat_AsDouble(object);
        return Conversion::ok;
    }
    static PyObject* toPython(double value) { return PyFloat_FromDouble(value); }
    static void raiseMissing(double key) { raiseKeyErrorFormatted("%lf", key); }
};

// Any int, masked to 64 bits: negative numbers wrap around.
struct Uint64Kind : FixedKind<uint64_t> {
    static Conversion fromPython(PyObject* object, uint64_t& out) {
        if (!PyLong_Check(object))
            return Conversion::wrongKind;
        out = PyLong_AsUnsignedLongLongMask(object);
        return Conversion::ok;
    }
    static PyObject* toPython(uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
    static void raiseMissing(uint64_t key) { raiseKeyErrorFormatted("%llu", static_cast<unsigned long long>(key)); }
};

// An int inside the type's range; anything outside it is the wrong kind rather than a wrapped
// number that would land on another key.
template <class T>
struct BoundedUintKind : FixedKind<T> {
    static Conversion fromPython(PyObject* object, T& out) {
        if (!PyLong_Check(object))
            return Conversion::wrongKind;
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (overflow != 0 || value < 0 || static_cast<unsigned long long>(value) > std::numeric_limits<T>::max())
            return Conversion::wrongKind;
        out = static_cast<T>(value);
        return Conversion::ok;
    }
    static PyObject* toPython(T value) { return PyLong_FromUnsignedLong(value); }
    static void raiseMissing(T key) { raiseKeyErrorFormatted("%u", static_cast<unsigned>(key)); }
};

using Uint32Kind = BoundedUintKind<uint32_t>;
using Uint16Kind = BoundedUintKind<uint16_t>;

struct StrView {
    const char* text;
    size_t length;
};

// A str as its UTF-8 text up to the first NUL; a private copy with its NUL in the record.
struct StrKind {
    using Storage = char*;
    using Probe = StrView;
    static constexpr bool holdsObjects = false;

    static Conversion fromPython(PyObject* object, StrView& out) {
        if (!PyUnicode_Check(object))
            return Conversion::wrongKind;
        const char* text = PyUnicode_AsUTF8(object);
        if (!text)
            return Conversion::failed;
        out = {text, std::strlen(text)};
        return Conversion::ok;
    }
    static const void* keyData(const StrView& probe) { return probe.text; }
    static const void* keyData(char* const& storage) { return storage; }
    static unsigned keySize(const StrView& probe) { return static_cast<unsigned>(probe.length); }

    static bool store(const StrView& probe, char*& storage) {
        storage = copyText(probe.text, probe.length);
        return storage != nullptr;
    }
    static bool replace(char*& storage, const StrView& probe) {
        auto* grown = static_cast<char*>(allocator.realloc(storage, probe.length + 1));
        if (!grown)
            return false;
        std::memcpy(grown, probe.text, probe.length);
        grown[probe.length] = '\0';
        storage = grown;
        return true;
    }
    static void release(char*& storage) { allocator.free(storage); }
    static size_t payload(char* const& storage) { return std::strlen(storage) + 1; }
    static PyObject* toPython(char* const& storage) { return PyUnicode_InternFromString(storage); }
    static void raiseMissing(const StrView& key) {
        raiseKeyError(PyUnicode_FromStringAndSize(key.text, static_cast<Py_ssize_t>(key.length)));
    }
};

// Any object. A plain str whose text survives the round trip (no NUL inside, encodable as
// UTF-8) is kept as a text copy tagged by the pointer's lowest bit, so the table holds no object
// for it; everything else, str subclasses included, is kept as a reference and comes back as the
// very same object.
struct ObjectKind {
    using Storage = uintptr_t;
    using Probe = PyObject*;
    static constexpr bool holdsObjects = true;
    static constexpr uintptr_t textTag = 1;

    static Conversion fromPython(PyObject* object, PyObject*& out) {
        out = object;
        return Conversion::ok;
    }
    static bool store(PyObject* object, uintptr_t& storage) {
        if (PyUnicode_CheckExact(object)) {
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(object, &size);
            if (!text) {
                PyErr_Clear();  // lone surrogates: kept as the object itself
            } else if (std::strlen(text) == static_cast<size_t>(size)) {
                char* copy = copyText(text, static_cast<size_t>(size));
                if (!copy)
                    return false;
                storage = reinterpret_cast<uintptr_t>(copy) | textTag;
                return true;
            }
        }
        storage = reinterpret_cast<uintptr_t>(Py_NewRef(object));
        return true;
    }
    // The old value is let go only once the new one is in place: dropping a reference may run
    // code that uses this very table.
    static bool replace(uintptr_t& storage, PyObject* object) {
        uintptr_t fresh = 0;
        if (!store(object, fresh))
            return false;
        uintptr_t old = storage;
        storage = fresh;
        release(old);
        return true;
    }
    static bool isText(uintptr_t storage) { return (storage & textTag) != 0; }
    static char* text(uintptr_t storage) { return reinterpret_cast<char*>(storage & ~textTag); }
    static PyObject* object(uintptr_t storage) { return reinterpret_cast<PyObject*>(storage); }

    static void release(uintptr_t storage) {
        if (isText(storage))
            allocator.free(text(storage));
        else
            Py_DECREF(object(storage));
    }
    static size_t payload(uintptr_t storage) {
        return isText(storage) ? std::strlen(text(storage)) + 1 : sizeof(PyObject*);
    }
    static PyObject* toPython(uintptr_t storage) {
        return isText(storage) ? PyUnicode_InternFromString(text(storage)) : Py_NewRef(object(storage));
    }
    static int visit(uintptr_t storage, visitproc visit, void* arg) {
        if (!isText(storage))
            Py_VISIT(object(storage));
        return 0;
    }
};

}  // namespace fixhash
