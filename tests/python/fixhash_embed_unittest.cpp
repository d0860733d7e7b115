// fixhash in one process whose interpreter is finalised and initialised again, as the Core
// thread does on every connection: the module must import and work in each new interpreter.
#include <Python.h>
#include <gtest/gtest.h>

#include <string>

#include "embedded_interpreter.h"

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

std::string runInterpreter() {
    return runInNewInterpreter(script, [](PyObject* globals) {
        return setGlobal(globals, "module_dir", PyUnicode_FromString(PAVO_PYTHON_DIR));
    });
}

TEST(FixhashEmbedding, ImportsAndWorksInEveryNewInterpreter) {
    for (int round = 1; round <= 3; ++round)
        EXPECT_EQ(runInterpreter(), "True [(18446744073709551615, 2)] <fixhash> 12") << "interpreter " << round;
}

}  // namespace
