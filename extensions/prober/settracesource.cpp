#include "extensions/prober/settracesource.h"

#include "extensions/prober/ProberCore.h"
#include "extensions/prober/greenletapi.h"
#include "extensions/prober/location.h"
#include "extensions/prober/perfcounter.h"
#include "extensions/prober/proberhash.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace prober {

namespace {

// Line-form location per (code object, line), so that a line seen before costs one lookup
// instead of formatting and hashing its text. Entries hold a reference to their code object, so
// the key cannot be reused by another one.
struct CodeLine {
    PyObject* code;
    int64_t line;
};
struct CacheEntry {
    CodeLine key;
    LocationRecord* location;
    bool unnamed;  // the code object has no file name: every event of it warns
    UT_hash_handle hh;
};
CacheEntry* cache = nullptr;

// A direct-mapped front for the cache: a hit costs a multiply and a compare instead of hashing
// the key. Its slots point into the cache and are wiped with it.
constexpr size_t kFrontSlots = 1024;
CacheEntry* front[kFrontSlots];

size_t frontSlot(const CodeLine& key) {
    uint64_t mixed =
        (reinterpret_cast<uintptr_t>(key.code) >> 4) * 0x9E3779B97F4A7C15u + static_cast<uint64_t>(key.line);
    return static_cast<size_t>((mixed * 0x9E3779B97F4A7C15u) >> 54);
}

// The trace function that was installed before ours, and the thread it was installed on (by id:
// a thread state's address is reused once the thread has ended).
uint64_t previousThread = 0;
Py_tracefunc previousFunction = nullptr;
PyObject* previousObject = nullptr;

std::string pathText;

void print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void warnUnnamed() {
    print("warning: prober got empty filename\n");
}

LocationRecord* cached(CacheEntry* entry) {
    if (entry->unnamed)
        warnUnnamed();
    return entry->location;
}

// NULL (after its warning) when the event is to be dropped.
LocationRecord* lineLocation(PyCodeObject* code, int line) {
    CodeLine key{reinterpret_cast<PyObject*>(code), line};
    CacheEntry*& slot = front[frontSlot(key)];
    if (slot && slot->key.code == key.code && slot->key.line == key.line)
        return cached(slot);
    CacheEntry* entry = nullptr;
    HASH_FIND(hh, cache, &key, sizeof key, entry);
    if (entry) {
        slot = entry;
        return cached(entry);
    }
    const char* name = codeFileName(code);
    if (!name) {
        print("warning: prober got NULL filename\n");
        return nullptr;
    }
    bool unnamed = !*name;
    if (unnamed) {
        warnUnnamed();
        name = "(none)";
    }
    std::string text = name;
    text += ':';
    text += std::to_string(line);
    LocationRecord* location = core().location(kLineForm, text.data(), text.size());
    if (!location)
        return nullptr;
    entry = static_cast<CacheEntry*>(proberMalloc(sizeof(CacheEntry)));
    if (!entry)
        return location;
    entry->key = key;
    entry->location = location;
    entry->unnamed = unnamed;
    hashOutOfMemory = false;
    HASH_ADD(hh, cache, key, sizeof key, entry);
    if (hashOutOfMemory) {
        proberFree(entry);
    } else {
        Py_INCREF(key.code);
        slot = entry;
    }
    return location;
}

void dump(LocationRecord* location) {
    if (!location)
        return;
    std::fputs(ProberCore::text(location), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void handleEvent(PyFrameObject* frame, bool returning, uint64_t now, const void*& greenletKey) {
    ProberCore& prober = core();
    const Probes& probes = prober.probes();
    if (!probes.time && !probes.memory && !probes.dump)
        return;
    if (prober.overCeiling())
        return;
    PyCodeObject* code = PyFrame_GetCode(frame);
    if (!code) {
        print("warning: prober got frame with no code\n");
        return;
    }
    PyObject* greenlet = currentGreenlet();
    greenletKey = greenlet;
    uint64_t elapsed = prober.elapsed(greenlet, now);

    int line = PyFrame_GetLineNumber(frame);
    if (line < 0 || line >= 65536) {
        std::printf("warning: prober got seemingly bogus line number %d\n", line);
        std::fflush(stdout);
    }
    LocationRecord* at[kFormCount] = {lineLocation(code, line), nullptr};
    if (at[kLineForm] && probes.singlePath) {
        buildPathText(frame, returning, pathText);
        if (pathText.empty())
            pathText = "<no location>";
        at[kPathForm] = prober.location(kPathForm, pathText.data(), pathText.size());
    }
    if (at[kLineForm]) {
        if (probes.dump && (prober.nextEventNumber() & probes.dumpMask) == 0) {
            dump(at[kLineForm]);
            dump(at[kPathForm]);
        }
        prober.setCurrentLocation(at[kLineForm], at[kPathForm]);
        // Line time is charged with any of the probes on, not only the time probe.
        for (int form = kLineForm; form < kFormCount; ++form)
            prober.frameEvent(static_cast<Form>(form), frame, at[form], greenlet, now, elapsed, returning);
    }
    Py_XDECREF(greenlet);
    Py_DECREF(code);
}

int traceFunction(PyObject*, PyFrameObject* frame, int what, PyObject*) {
    uint64_t now = perfCounter();
    ProberCore& prober = core();
    // Events that do not look the greenlet up (calls, exceptions) are taken to run on the one
    // of the event before: a switch always shows at the next line.
    const void* greenlet = prober.previousGreenlet();
    if (!prober.active() || prober.busy()) {
        prober.remember(greenlet, now);
        return 0;
    }
    prober.setBusy(true);
    if (!frame)
        print("warning: prober got NULL frame\n");
    else if (what == PyTrace_LINE || what == PyTrace_RETURN)
        handleEvent(frame, what == PyTrace_RETURN, now, greenlet);
    prober.remember(greenlet, now);
    prober.setBusy(false);
    return 0;
}

}  // namespace

void startTraceSource(PyObject* owner) {
    PyThreadState* thread = PyThreadState_Get();
    if (thread->c_tracefunc != traceFunction) {
        Py_XDECREF(previousObject);
        previousThread = thread->id;
        previousFunction = thread->c_tracefunc;
        previousObject = thread->c_traceobj;
        Py_XINCREF(previousObject);
    }
    PyEval_SetTrace(traceFunction, owner);
}

void stopTraceSource() {
    PyThreadState* thread = PyThreadState_Get();
    if (thread->c_tracefunc != traceFunction)
        return;
    if (thread->id == previousThread && previousFunction) {
        PyObject* object = previousObject;
        previousObject = nullptr;
        PyEval_SetTrace(previousFunction, object);
        Py_XDECREF(object);
    } else {
        PyEval_SetTrace(nullptr, nullptr);
    }
    if (thread->id == previousThread) {
        previousThread = 0;
        previousFunction = nullptr;
        Py_CLEAR(previousObject);
    }
}

void clearLineCache() {
    std::fill(std::begin(front), std::end(front), nullptr);
    CacheEntry *entry, *next;
    HASH_ITER(hh, cache, entry, next) {
        HASH_DEL(cache, entry);
        Py_DECREF(entry->key.code);
        proberFree(entry);
    }
}

void clearTraceSource() {
    clearLineCache();
    previousThread = 0;
    previousFunction = nullptr;
    Py_CLEAR(previousObject);
}

}  // namespace prober
