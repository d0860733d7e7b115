"""Tests of the _prober extension through its own API, against the module in the build tree.

The prober's tables are process-wide and outlive each test, so every test runs code compiled
under a file name of its own and reads only the report rows of that file.
"""

import contextlib
import ctypes
import subprocess
import sys
import textwrap
import threading

import pytest

import _prober

TICKS_PER_SECOND = 10_000_000
TIME_FLOOR = 1000


def load(source, filename):
    """Runs `source` as a module whose code objects carry `filename`; returns its namespace."""
    namespace = {"__name__": filename}
    exec(compile(textwrap.dedent(source), filename, "exec"), namespace)
    return namespace


@contextlib.contextmanager
def probing(time=True, memory=False, single_path=False, dump=False, **extra):
    prober = _prober.prober()
    prober._set_probes(time, memory, False, dump, single_path, **extra)
    prober._enable()
    try:
        yield prober
    finally:
        prober._disable()


def rows_of(prober, filename, by, single_path=False):
    return [row for row in prober.get_top_N(0, by, single_path) if filename in row[0]]


def by_text(rows):
    return {row[0]: row for row in rows}


# --- construction, attributes and argument checking -----------------------------------------

class TestInterface:
    def test_new_prober_is_disabled_and_enabled_holds_the_last_value(self):
        prober = _prober.prober()
        assert prober.enabled is False
        for value in (True, 0, "yes", None):
            prober.enabled = value
            assert prober.enabled is value

    def test_enable_and_disable_set_enabled(self):
        prober = _prober.prober()
        assert prober._enable() is None
        assert prober.enabled is True
        assert prober._disable() is None
        assert prober.enabled is False

    @pytest.mark.parametrize("args, kwargs, message", [
        ((1,), {}, "prober() takes exactly 0 positional arguments (1 given)"),
        ((1, 2), {}, "prober() takes exactly 0 positional arguments (2 given)"),
        ((), {"time": True}, "prober() got an unexpected keyword argument 'time'"),
    ])
    def test_construction_takes_nothing(self, args, kwargs, message):
        with pytest.raises(TypeError) as error:
            _prober.prober(*args, **kwargs)
        assert str(error.value) == message

    @pytest.mark.parametrize("args, kwargs, error", [
        ((True, False, False), {}, TypeError),
        ((True, False, False, False, False, 1, 2), {}, TypeError),
        ((True, False, False, False), {"colour": 1}, TypeError),
        ((True, False, False, False), {"dump_mask": -1}, OverflowError),
        ((True, False, False, False), {"dump_mask": "255"}, TypeError),
        ((True, False, False, False), {"dump_mask": 1.5}, TypeError),
    ])
    def test_set_probes_rejects_bad_arguments(self, args, kwargs, error):
        with pytest.raises(error):
            _prober.prober()._set_probes(*args, **kwargs)

    @pytest.mark.parametrize("args, kwargs", [
        ((True, False, False, False), {}),
        ((1, 0, 0, 0, 0, 255), {}),
        ((), {"time": True, "memory": False, "fds": False, "dump": False,
              "single_path": False, "dump_mask": 2**40}),
    ])
    def test_set_probes_takes_four_to_six_arguments(self, args, kwargs):
        assert _prober.prober()._set_probes(*args, **kwargs) is None

    @pytest.mark.parametrize("by", ["", "Time", "bytes", "sql "])
    def test_get_top_n_with_unknown_by_is_none(self, by):
        assert _prober.prober().get_top_N(10, by) is None

    @pytest.mark.parametrize("args, kwargs, error", [
        (("10",), {}, TypeError),
        ((10, "time", False, 1), {}, TypeError),
        ((), {"limit": 10}, TypeError),
        ((-1,), {}, ValueError),
    ])
    def test_get_top_n_rejects_bad_arguments(self, args, kwargs, error):
        with pytest.raises(error):
            _prober.prober().get_top_N(*args, **kwargs)

    def test_every_report_is_a_list(self):
        prober = _prober.prober()
        for by in ("memory", "time", "fds", "largest-allocation", "sql", "sqlread",
                   "sqlwrite", "allocations"):
            for single_path in (False, True):
                assert isinstance(prober.get_top_N(by=by, single_path=single_path), list)

    def test_object_report_needs_another_runtime(self):
        assert _prober.generate_object_report(None) == (
            "This function requires a Python compiled with -DPY_GETOBJECTS_WITH_FN; "
            "rebuild Python with ./build.py -dcvT\n")
        assert _prober.cleanup_object_report(object()) is None

    def test_documentation(self):
        prober = _prober.prober()
        assert _prober.prober.__doc__ == "Time the execution of lines of Python code."
        assert "'largest-allocation'" in prober.get_top_N.__doc__
        assert (prober._set_probes.__doc__
                == "Enable/disable probing of particular resources.")
        assert "100 ns" in _prober.__doc__


# --- time ------------------------------------------------------------------------------------

TIME_CASE = """
def slow():
    total = 0
    for i in range(300000):
        total += i
    return total

def fast():
    return 1

def work():
    fast()
    slow()
    fast()
"""


class TestTime:
    def test_slow_line_leads_and_fast_lines_are_left_out(self):
        code = load(TIME_CASE, "time_case.py")
        with probing() as prober:
            code["work"]()
        rows = rows_of(prober, "time_case.py", "time")
        # All of a frame's time is charged where the frame was first seen: slow()'s first line.
        assert rows[0][0] == "time_case.py:3"
        assert rows[0][2] > 10 * TIME_FLOOR
        assert all(row[2] >= TIME_FLOOR for row in rows)
        texts = {row[0] for row in rows}
        assert "time_case.py:9" not in texts  # fast(): a few ticks only
        assert "time_case.py:5" not in texts  # the loop body runs in slow()'s frame

    def test_n_limits_the_records_looked_at(self):
        code = load(TIME_CASE, "time_limit.py")
        with probing() as prober:
            code["work"]()
        assert len(prober.get_top_N(1)) == 1
        everything = prober.get_top_N(0)
        assert all(row[2] >= TIME_FLOOR for row in everything)
        times = [row[2] for row in everything]
        assert times == sorted(times, reverse=True)

    def test_nothing_is_recorded_while_disabled(self):
        code = load(TIME_CASE, "time_off.py")
        prober = _prober.prober()
        prober._enable()
        prober._disable()
        code["work"]()
        assert rows_of(prober, "time_off.py", "time") == []

    # Line time is charged whenever an event is looked at at all: with the time, the memory or
    # the dump probe on; with all three off nothing is.
    @pytest.mark.parametrize("time, memory, dump, charged", [
        (False, True, False, True),
        (False, False, True, True),
        (False, False, False, False),
    ], ids=["memory-only", "dump-only", "all-off"])
    def test_time_is_charged_with_any_of_the_time_memory_and_dump_probes(
            self, time, memory, dump, charged, capsys):
        name = "time_probes_%d%d%d.py" % (time, memory, dump)
        code = load(TIME_CASE, name)
        with probing(time=time, memory=memory, dump=dump) as prober:
            code["work"]()
        rows = rows_of(prober, name, "time")
        if charged:
            assert rows and rows[0][0] == name + ":3"
            assert rows[0][2] > 10 * TIME_FLOOR
        else:
            assert rows == []
        capsys.readouterr()

    def test_greenlets_are_followed(self):
        greenlet = pytest.importorskip("greenlet")
        code = load(TIME_CASE, "time_greenlet.py")
        with probing() as prober:
            runner = greenlet.greenlet(code["work"])
            runner.switch()
        assert rows_of(prober, "time_greenlet.py", "time")[0][0] == "time_greenlet.py:3"


# --- memory ----------------------------------------------------------------------------------

MEMORY_CASE = """
def allocate(size):
    block = bytearray(size)
    return block

def small():
    return [object() for _ in range(10)]
"""

BIG = 3_000_000


class TestMemory:
    def test_allocation_is_charged_to_its_line_and_released(self):
        code = load(MEMORY_CASE, "memory_case.py")
        with probing(memory=True) as prober:
            kept = code["allocate"](BIG)
            held = by_text(rows_of(prober, "memory_case.py", "memory"))
            allocations = [row for row in rows_of(prober, "memory_case.py", "allocations")
                           if row[1] >= BIG]
            del kept
            after = by_text(rows_of(prober, "memory_case.py", "memory"))
        text, memory, _time, fds, largest, parts = held["memory_case.py:3"]
        assert memory >= BIG and largest >= BIG and fds == 0
        assert parts == []
        assert [(text, data) for text, _size, data in allocations] == [
            ("memory_case.py:3", b"memory_case.py:3")]
        # Released: the line holds nothing and leaves the memory report.
        assert "memory_case.py:3" not in after
        assert not any(row[1] >= BIG for row in rows_of(prober, "memory_case.py", "allocations"))

    def test_largest_allocation_outlives_the_block(self):
        code = load(MEMORY_CASE, "memory_largest.py")
        with probing(memory=True) as prober:
            code["allocate"](BIG)
            code["small"]()
        rows = rows_of(prober, "memory_largest.py", "largest-allocation")
        assert rows[0][0] == "memory_largest.py:3"
        assert rows[0][4] >= BIG
        assert all(row[4] > 0 for row in rows)
        assert [row[4] for row in rows] == sorted((row[4] for row in rows), reverse=True)

    def test_memory_report_lists_the_frame_chains_holding_a_line(self):
        code = load(MEMORY_CASE, "memory_parts.py")
        with probing(memory=True, single_path=True) as prober:
            kept = code["allocate"](BIG)
            parts = by_text(rows_of(prober, "memory_parts.py", "memory"))["memory_parts.py:3"][5]
            path = by_text(rows_of(prober, "memory_parts.py", "memory", single_path=True))
            del kept
        assert len(parts) <= 100
        assert parts[0][0] >= BIG and parts[0][1].startswith("memory_parts.py:3,")
        assert any(text.startswith("memory_parts.py:3,") and row[1] >= BIG
                   for text, row in path.items())

    def test_disable_restores_the_allocator(self):
        code = load(MEMORY_CASE, "memory_after.py")
        with probing(memory=True):
            pass
        prober = _prober.prober()
        prober._set_probes(True, True, False, False)
        kept = code["allocate"](BIG)
        assert rows_of(prober, "memory_after.py", "memory") == []
        assert rows_of(prober, "memory_after.py", "allocations") == []
        del kept

    def test_block_released_unseen_is_not_charged_twice(self):
        code = load(MEMORY_CASE, "memory_again.py")

        def memory_of(prober):
            return by_text(rows_of(prober, "memory_again.py", "memory")).get(
                "memory_again.py:3", (None, 0))[1]
        with probing(memory=True) as prober:
            kept = [code["allocate"](200) for _ in range(1000)]
            charged = memory_of(prober)
        del kept  # released while the probe was off
        with probing(memory=True) as prober:
            again = [code["allocate"](200) for _ in range(1000)]
            del again
            left = memory_of(prober)
        # A block handed out again first un-charges the release that went unseen (most of them
        # are handed out again).
        assert charged >= 1000 * 200
        assert left < charged // 2


UNNAMED = """
def allocate(size):
    block = bytearray(size)
    return block
"""


class TestFileNames:
    @pytest.mark.parametrize("filename, warning, line, path", [
        ("", "warning: prober got empty filename", "(none):3", "<no location>"),
        ("\udcff.py", "warning: prober got NULL filename", None, None),
    ])
    def test_code_without_a_usable_file_name_warns_on_every_event(
            self, capfd, filename, warning, line, path):
        code = load(UNNAMED, filename)
        counts = []
        for calls in (1, 2):
            capfd.readouterr()
            with probing(memory=True, single_path=True) as prober:
                kept = [code["allocate"](BIG) for _ in range(calls)]
                lines = by_text(prober.get_top_N(0, "memory"))
                paths = by_text(prober.get_top_N(0, "memory", True))
            counts.append(capfd.readouterr().out.splitlines().count(warning))
            del kept
        # The second call of the same lines warns again: seen before is no excuse.
        assert counts[0] > 0 and counts[1] == 2 * counts[0]
        if line:
            assert lines[line][1] >= BIG and paths[path][1] >= BIG
        else:
            assert not any(text.startswith("\ufffd") for text in list(lines) + list(paths))


# --- the path form ---------------------------------------------------------------------------

HUB = """
def run(function):
    return function()
"""

TASK = """
def task():
    return inner()

def inner():
    total = 0
    for i in range(300000):
        total += i
    return total
"""

ENTRY = """
def main(hub, task):
    return hub["run"](task["task"])
"""


class TestPathForm:
    def test_chain_ends_below_hub(self):
        hub = load(HUB, "/opt/loop/hub.py")
        task = load(TASK, "/srv/app/task_path.py")
        entry = load(ENTRY, "/srv/app/entry_path.py")
        with probing(single_path=True) as prober:
            entry["main"](hub, task)
        texts = [row[0] for row in rows_of(prober, "task_path.py", "time", single_path=True)]
        assert texts[0] == "task_path.py:6,task_path.py:3"
        assert not any("entry_path.py" in text or "/" in text for text in texts)

    def test_path_tables_are_kept_only_with_single_path(self):
        task = load(TASK, "/srv/app/task_line_only.py")
        with probing() as prober:
            task["task"]()
        assert rows_of(prober, "task_line_only.py", "time", single_path=True) == []
        assert rows_of(prober, "task_line_only.py", "time")[0][0] == (
            "/srv/app/task_line_only.py:6")

    def test_dump_prints_locations(self, capfd):
        task = load(TASK, "/srv/app/task_dump.py")
        capfd.readouterr()
        with probing(dump=True, single_path=True, dump_mask=0):
            task["task"]()
        printed = capfd.readouterr().out.splitlines()
        assert "/srv/app/task_dump.py:6" in printed
        assert any(line.startswith("task_dump.py:6,task_dump.py:3,test_prober.py:")
                   for line in printed)

    def test_dump_mask_thins_the_output(self, capfd):
        task = load(TASK, "/srv/app/task_mask.py")
        capfd.readouterr()
        with probing(dump=True, dump_mask=0):
            task["task"]()
        every = len(capfd.readouterr().out.splitlines())
        with probing(dump=True, dump_mask=255):
            task["task"]()
        thinned = len(capfd.readouterr().out.splitlines())
        assert every > 300000 and 0 < thinned < every // 100


# --- SQL callbacks ---------------------------------------------------------------------------

PROFILE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint64)
IO = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64)


def callbacks(prober):
    return (PROFILE(prober.get_sqlite_profile_callback_pointer_as_long_long()),
            IO(prober.get_sqlite_profile_io_callback_pointer_as_long_long()))


def statement_rows(prober, marker, by="sql"):
    return [row for row in prober.get_top_N(0, by) if marker in row[0]]


class TestSql:
    def test_statements_differing_in_numbers_share_a_record(self):
        with probing() as prober:
            profile, io = callbacks(prober)
            profile(None, b"SELECT * FROM msg_a WHERE id IN (1, 2, 3) AND n > 42", 1_500_000)
            profile(None, b"SELECT * FROM msg_a WHERE id in (7,8,9) AND n > 17", 1_500_000)
            io(None, b"SELECT * FROM msg_a WHERE id IN (4) AND n > 99", 4096, 512)
        assert statement_rows(prober, "msg_a") == [
            ("SELECT * FROM msg_a WHERE id IN (#) AND n > #", 3, 2, 4096, 512)]

    @pytest.mark.parametrize("statement, normalised", [
        (b"SELECT 1 FROM norm_1", "SELECT # FROM norm_1"),
        (b"DELETE FROM norm_2 WHERE x=5", "DELETE FROM norm_2 WHERE x=5"),
        (b"SELECT a FROM norm_3 LIMIT 10 OFFSET 200", "SELECT a FROM norm_3 LIMIT # OFFSET #"),
        (b"SELECT a FROM norm_4 WHERE b IN ()", "SELECT a FROM norm_4 WHERE b IN (#)"),
        (b"SELECT a FROM norm_5 WHERE b IN (1, 2", "SELECT a FROM norm_5 WHERE b IN (#"),
        (b"SELECT a FROM norm_6 WHERE b = 'x 12y'", "SELECT a FROM norm_6 WHERE b = 'x #y'"),
        (b"SELECT a FROM norm_7 WHERE b IN('a')", "SELECT a FROM norm_7 WHERE b IN('a')"),
    ])
    def test_normalisation(self, statement, normalised):
        marker = statement.split(b"norm_")[1][:1].decode()
        with probing() as prober:
            profile, _io = callbacks(prober)
            profile(None, statement, 2_000_000)
        assert statement_rows(prober, "norm_" + marker) == [(normalised, 2, 1, 0, 0)]

    def test_reports_sort_by_time_read_and_written(self):
        with probing() as prober:
            profile, io = callbacks(prober)
            profile(None, b"SELECT a FROM sort_x", 9_000_000)
            profile(None, b"SELECT b FROM sort_x", 1_000_000)
            io(None, b"SELECT a FROM sort_x", 10, 300)
            io(None, b"SELECT b FROM sort_x", 200, 20)
        order = {by: [row[0] for row in statement_rows(prober, "sort_x", by)]
                 for by in ("sql", "sqlread", "sqlwrite")}
        assert order == {"sql": ["SELECT a FROM sort_x", "SELECT b FROM sort_x"],
                         "sqlread": ["SELECT b FROM sort_x", "SELECT a FROM sort_x"],
                         "sqlwrite": ["SELECT a FROM sort_x", "SELECT b FROM sort_x"]}

    def test_callbacks_do_nothing_while_inactive_or_without_text(self):
        prober = _prober.prober()
        profile, io = callbacks(prober)
        profile(None, b"SELECT a FROM idle_x", 5_000_000)
        io(None, b"SELECT a FROM idle_x", 1, 1)
        with probing():
            profile(None, None, 5_000_000)
            io(None, None, 1, 1)
        assert statement_rows(prober, "idle_x") == []

    def test_callbacks_from_a_thread_without_the_interpreter(self):
        # ctypes releases the interpreter lock around the call, as a database layer might.
        with probing() as prober:
            profile, _io = callbacks(prober)
            threads = [threading.Thread(target=lambda: [
                profile(None, b"SELECT a FROM thread_x WHERE n = 1", 1_000_000)
                for _ in range(200)]) for _ in range(4)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        assert statement_rows(prober, "thread_x") == [
            ("SELECT a FROM thread_x WHERE n = #", 800, 800, 0, 0)]


# --- trace function, threads, interpreters -------------------------------------------------

class TestTraceFunction:
    def test_disable_removes_the_trace_function(self):
        assert sys.gettrace() is None
        prober = _prober.prober()
        prober._enable()
        assert sys.gettrace() is prober
        prober._disable()
        assert sys.gettrace() is None

    def test_disable_puts_back_a_previous_tracer(self):
        def tracer(frame, event, arg):
            return None
        sys.settrace(tracer)
        try:
            prober = _prober.prober()
            prober._enable()
            prober._enable()
            prober._disable()
            assert sys.gettrace() is tracer
        finally:
            sys.settrace(None)

    def test_enabled_on_one_thread_while_code_runs_on_another(self):
        code = load(TIME_CASE + MEMORY_CASE, "thread_case.py")
        results = []

        def worker():
            for _ in range(5):
                results.append(code["allocate"](100_000))
                code["work"]()
        with probing(memory=True, single_path=True) as prober:
            threads = [threading.Thread(target=worker) for _ in range(3)]
            for thread in threads:
                thread.start()
            code["work"]()
            for thread in threads:
                thread.join()
            results.clear()
        # Only the enabling thread is traced; the others ran untouched.
        assert rows_of(prober, "thread_case.py", "time")[0][0] == "thread_case.py:3"
        assert "thread_case.py:17" not in by_text(rows_of(prober, "thread_case.py", "memory"))

    def test_enabled_from_a_worker_thread(self):
        code = load(TIME_CASE, "thread_enable.py")
        prober = _prober.prober()
        thread = threading.Thread(target=lambda: (prober._set_probes(True, True, False, False),
                                                  prober._enable()))
        thread.start()
        thread.join()
        try:
            code["work"]()
            kept = [bytearray(1000) for _ in range(100)]
        finally:
            prober._disable()
        del kept
        assert rows_of(prober, "thread_enable.py", "time") == []

    def test_module_works_again_in_a_new_interpreter(self):
        script = textwrap.dedent("""
            import _xxsubinterpreters as interpreters
            for round in range(2):
                interpreter = interpreters.create()
                interpreters.run_string(interpreter, '''
            import _prober
            p = _prober.prober()
            p._set_probes(True, True, False, False)
            p._enable()
            kept = [bytearray(1000) for _ in range(10)]
            p._disable()
            print(len(p.get_top_N(0, "memory")))
            ''')
                interpreters.destroy(interpreter)
            import _prober
            print(_prober.prober().get_top_N(0, "memory"))
        """)
        result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                timeout=60)
        assert result.returncode == 0, result.stderr
        first, second, last = result.stdout.splitlines()
        # Each interpreter starts with empty tables, and so does the next one after them.
        assert int(first) > 0 and first == second
        assert last == "[]"
