// _mmsg against the host's real queues and against the ctypes module it stands in for: the same
// message bytes both ways, the same parse results, the host's reader and writer, a getter that
// waits without holding the GIL while the other calls keep it, and the module again in a new
// interpreter after finalisation.
#include <Python.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/mmsg.h"
#include "embedded_interpreter.h"

// CPython keeps some blocks past finalisation on purpose.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpython3";
}

namespace {

const char* const script = R"(
import ctypes, sys, threading, time
sys.path.insert(0, module_dir)
sys.path.insert(0, reference_dir)
import _mmsg, mmsg

problems = []
def check(condition, what):
    if not condition:
        problems.append(what)

def raises(error, call, *args):
    try:
        call(*args)
    except error as e:
        return str(e)
    return None

fast_table = _mmsg.Allocator(allocator)
fast = _mmsg.Queue(queue_a, fast_table)
ref = mmsg.Queue(queue_a, mmsg.Allocator(allocator))

# The host's message, read here.
buffer, closed = _mmsg.Queue(queue_b, fast_table).take()
check(_mmsg.parse(buffer) == [b"\x09\x00\x00\x00", b"from host\0", b"n\xc3\xa9\0"], "host message %r" % buffer)

# Each side builds the very same bytes as the other.
for number, first, second in [(0, b"", b""), (7, b"payload", b"echo"), (-1, b"a\0b", "\u00e9".encode()),
                              (2**32 + 5, b"x" * 70000, b"y"), (2**31, bytearray(b"ba"), memoryview(b"mv"))]:
    check(fast.put_message(number, first, second) is True, "put_message %r accepted" % number)
    built_fast, _ = ref.take()
    ref.put_message(number, bytes(first), bytes(second))
    built_ref, _ = fast.take()
    check(built_fast == built_ref, "put_message %r bytes" % number)
for parts in ([], [b""], [b"a", b"bc", b"\0"], [b"z" * 1000] * 5):
    fast.put(parts)
    built_fast, _ = ref.take()
    ref.put(parts)
    built_ref, _ = fast.take()
    check(built_fast == built_ref, "put %d parts" % len(parts))

# Every buffer parses as the reference parses it.
buffers = [b"", b"\x01\x00\x00", b"\x00\x00\x00\x00", b"\xff\xff\xff\xff", b"\x04\x00\x00\x00",
           b"\x01\x00\x00\x00\x05\x00\x00\x00abc", b"\x01\x00\x00\x00\x03\x00\x00\x00abc",
           b"\x02\x00\x00\x00\x01\x00\x00\x00a\x00\x00\x00\x00", b"\x01\x00\x00\x00\x03\x00\x00\x00abcEXTRA",
           b"\x01\x00\x00\x00\x03\x00\x00", built_fast]
for buffer in buffers:
    check(_mmsg.parse(buffer) == mmsg.parse(buffer), "parse %r" % buffer[:16])
    for max_parts in (-1, 0, 1, 2, 5):
        check(_mmsg.parse(buffer, max_parts) == mmsg.parse(buffer, max_parts), "parse %r, %d" % (buffer[:16], max_parts))

check(fast.take() == (None, False), "empty open queue")

# A getter waits with the GIL released: this thread still runs, and its put wakes the getter.
got = []
getter = threading.Thread(target=lambda: got.append(fast.get()))
getter.start()
waiters = ctypes.c_int32.from_address(queue_a + 72)
deadline = time.monotonic() + 30
while waiters.value == 0 and time.monotonic() < deadline:
    time.sleep(0.001)
ref.put_message(3, b"late", b"x")
getter.join(30)
check(len(got) == 1 and mmsg.parse(got[0])[0] == b"\x03\x00\x00\x00", "woken getter got %r" % got)

# The calls that do not wait keep the GIL: a busy thread that wants it runs only once this one
# waits. With a switch interval longer than the test, the order of the two shows who ran first.
order = []
go = threading.Lock()
go.acquire()
def busy():
    with go:
        sum(range(100000))
        order.append("busy")
other = threading.Thread(target=busy)
other.start()
interval = sys.getswitchinterval()
sys.setswitchinterval(1000)
try:
    go.release()
    for i in range(50):
        fast.put_message(i, b"kept", b"gil")
        fast.take()
        fast.put([b"a"])
        fast.take()
    order.append("calls")
finally:
    other.join(30)
    sys.setswitchinterval(interval)
check(order == ["calls", "busy"], "calls that do not wait keep the GIL: %r" % order)

fast.put_message(5, b"left", b"behind")
ref.close()
check(fast.take()[0] is not None, "closed queue hands out what it holds")
check(fast.take() == (None, True), "closed and empty")
check(fast.get() is None, "get on a closed, empty queue")

check(raises(TypeError, _mmsg.Queue, queue_a, object()) is not None, "Queue without an Allocator")
check(raises(ValueError, _mmsg.Queue, 0, fast_table) is not None, "null queue")
version_two = (ctypes.c_int32 * 8)(2)
check(raises(ValueError, _mmsg.Allocator, ctypes.addressof(version_two)) == "unknown allocator table version",
      "foreign allocator table")
check(raises(TypeError, fast.put_message, 1, b"") is not None, "two arguments")
check(raises(TypeError, fast.put_message, 1, "text", b"") is not None, "str instead of bytes")
check(raises(TypeError, fast.put, [b"a", 5]) is not None, "a part that is no bytes")

_mmsg.Queue(queue_b, fast_table).put_message(42, b"to host", b"name")
result = "; ".join(problems) or "ok"
)";

std::string runInterpreter(mmsg_queue_t* a, mmsg_queue_t* b) {
    return runInNewInterpreter(script, [a, b](PyObject* globals) {
        return setGlobal(globals, "module_dir", PyUnicode_FromString(PAVO_PYTHON_DIR)) &&
               setGlobal(globals, "reference_dir", PyUnicode_FromString(PAVO_DEMO_CORE_DIR)) &&
               setGlobal(globals, "allocator", PyLong_FromVoidPtr(mmsg_get_allocator())) &&
               setGlobal(globals, "queue_a", PyLong_FromVoidPtr(a)) &&
               setGlobal(globals, "queue_b", PyLong_FromVoidPtr(b));
    });
}

TEST(MmsgModule, AgreesWithTheHostAndTheCtypesModuleInEveryNewInterpreter) {
    for (int round = 1; round <= 2; ++round) {
        mmsg_queue_t* a = mmsg_queue_create();
        mmsg_queue_t* b = mmsg_queue_create();
        ASSERT_TRUE(a && b);
        ASSERT_EQ(mmsg_queue_put_message(b, 9, "from host", "n\xc3\xa9"), 1);
        EXPECT_EQ(runInterpreter(a, b), "ok") << "interpreter " << round;

        mmsg_queue_elem_t* element = mmsg_queue_get(b);
        ASSERT_NE(element, nullptr);
        mmsg_part_t parts[3];
        const int maxParts = 3;
        ASSERT_EQ(mmsg_message_parse(element, parts, &maxParts), 3);
        uint32_t number;
        std::memcpy(&number, parts[0].data, 4);
        EXPECT_EQ(number, 42u);
        EXPECT_EQ(std::string(static_cast<const char*>(parts[1].data), parts[1].length), std::string("to host", 8));
        EXPECT_EQ(std::string(static_cast<const char*>(parts[2].data), parts[2].length), std::string("name", 5));
        mmsg_elem_free(element);
        mmsg_queue_destroy(a);
        mmsg_queue_destroy(b);
    }
}

}  // namespace
