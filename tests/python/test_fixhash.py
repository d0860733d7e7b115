"""fixhash through its own API: the twelve table types, their error texts and edge cases,
reference counts of held objects, memory failures and a large round trip."""

import gc
import math
import operator
import struct
import sys
import tracemalloc
import weakref
from dataclasses import dataclass

import pytest

import fixhash


@dataclass(frozen=True)
class Kind:
    samples: tuple          # two distinct accepted values
    refused: tuple          # values of the wrong kind (or out of range)
    missing_text: str       # KeyError text of samples[0]


DOUBLE = Kind((1.5, -2.25), (1, "1.5", None), "1.500000")
STR = Kind(("alpha", "beta\u00e9"), (b"alpha", 1, 1.5), "alpha")
UINT64 = Kind((7, 2**64 - 1), ("7", 7.0, None), "7")
UINT32 = Kind((7, 2**32 - 1), (2**32, 5_000_000_000, -1, 7.0), "7")
UINT16 = Kind((7, 65535), (65536, 70000, -1, 7.0), "7")
OBJECT = Kind(([1, 2], "text"), (), "")


@dataclass(frozen=True)
class TableType:
    name: str
    key: Kind
    value: Kind
    key_word: str
    value_word: str

    @property
    def cls(self):
        return getattr(fixhash, self.name)

    def __str__(self):
        return self.name


TYPES = [
    TableType("double_double", DOUBLE, DOUBLE, "double", "double"),
    TableType("double_str", DOUBLE, STR, "float", "str"),
    TableType("double_uint64", DOUBLE, UINT64, "double", "integer"),
    TableType("str_double", STR, DOUBLE, "str", "float"),
    TableType("str_object", STR, OBJECT, "str", "object"),
    TableType("str_str", STR, STR, "str", "str"),
    TableType("str_uint64", STR, UINT64, "str", "integer"),
    TableType("uint64_double", UINT64, DOUBLE, "integer", "double"),
    TableType("uint64_str", UINT64, STR, "integer", "str"),
    TableType("uint64_uint64", UINT64, UINT64, "integer", "integer"),
    TableType("uint32_uint32", UINT32, UINT32, "integer", "integer"),
    TableType("uint16_uint16", UINT16, UINT16, "integer", "integer"),
]

by_type = pytest.mark.parametrize("tt", TYPES, ids=str)
with_refused_keys = pytest.mark.parametrize(
    "tt,bad", [(tt, bad) for tt in TYPES for bad in tt.key.refused], ids=repr)
with_refused_values = pytest.mark.parametrize(
    "tt,bad", [(tt, bad) for tt in TYPES for bad in tt.value.refused], ids=repr)


def filled(tt):
    (k1, k2), (v1, v2) = tt.key.samples, tt.value.samples
    return tt.cls({k1: v1, k2: v2}), (k1, k2), (v1, v2)


class TestModule:
    def test_documentation(self):
        assert fixhash.__doc__ == ("Hash tables for Python that allow fixed type keys and values,"
                                   " but which avoid creating Python objects.")

    def test_types_added_in_order(self):
        names = [name for name in vars(fixhash) if not name.startswith("__")]
        assert names == [tt.name for tt in TYPES]

    @by_type
    def test_type_names(self, tt):
        assert (tt.cls.__name__, tt.cls.__module__) == (tt.name, "fixhash")

    @pytest.mark.parametrize("method,text", [
        ("__contains__", "D.__contains__(k) -> True if D has a key k, else False"),
        ("has_key", "D.has_key(k) -> True if D has a key k, else False"),
        ("__getitem__", "x.__getitem__(y) <==> x[y]"),
        ("__sizeof__", "D.__sizeof__() -> size of D in memory, in bytes"),
        ("get", "D.get(k[,d]) -> D[k] if k in D, else d.  d defaults to None."),
        ("clear", "D.clear() -> None.  Remove all items from D."),
        ("keys", "D.keys() -> list of D's keys"),
        ("values", "D.values() -> list of D's values"),
        ("items", "D.items() -> list of D's (key, value) pairs, as 2-tuples"),
    ])
    @by_type
    def test_method_documentation(self, tt, method, text):
        assert getattr(tt.cls, method).__doc__ == text


class TestOperations:
    @by_type
    def test_round_trip(self, tt):
        table, keys, values = filled(tt)
        assert len(table) == 2
        for k, v in zip(keys, values):
            assert table[k] == v
            assert table.__getitem__(k) == v
            assert table.get(k) == v
            assert k in table and table.__contains__(k) is True and table.has_key(k) is True
        assert table.keys() == list(keys)
        assert table.values() == list(values)
        assert table.items() == list(zip(keys, values))
        assert all(type(pair) is tuple for pair in table.items())

    @by_type
    def test_delete_and_clear(self, tt):
        table, keys, values = filled(tt)
        del table[keys[0]]
        assert keys[0] not in table and table.items() == [(keys[1], values[1])]
        assert table.clear() is None
        assert len(table) == 0 and table.keys() == [] and table.items() == []
        table[keys[0]] = values[0]
        assert table.items() == [(keys[0], values[0])]

    @by_type
    def test_replace_keeps_place(self, tt):
        table, keys, values = filled(tt)
        table[keys[0]] = values[1]
        assert table.keys() == list(keys)
        assert table.values() == [values[1], values[1]]
        assert len(table) == 2

    @by_type
    def test_get_default_and_text(self, tt):
        table = tt.cls()
        k = tt.key.samples[0]
        assert len(table) == 0
        assert table.get(k) is None
        marker = object()
        assert table.get(k, marker) is marker
        assert k not in table and not table.has_key(k)
        assert str(table) == "<fixhash>"
        assert repr(table).startswith("<fixhash.%s object at " % tt.name)

    @by_type
    def test_get_arguments(self, tt):
        with pytest.raises(TypeError, match="get"):
            tt.cls().get()
        with pytest.raises(TypeError, match="get"):
            tt.cls().get(tt.key.samples[0], 1, 2)

    @by_type
    def test_subclass(self, tt):
        class Sub(tt.cls):
            def __init__(self, initializer, tag):
                super().__init__(initializer)
                self.tag = tag

        k, v = tt.key.samples[0], tt.value.samples[0]
        sub = Sub({k: v}, "tagged")
        assert (sub[k], sub.tag, len(sub)) == (v, "tagged", 1)
        assert isinstance(sub, tt.cls)


class TestErrors:
    @with_refused_keys
    def test_refused_key(self, tt, bad):
        table, _, values = filled(tt)
        message = "key must be of type %s" % tt.key_word
        for action in (lambda: table.__setitem__(bad, values[0]),
                       lambda: table[bad],
                       lambda: table.__getitem__(bad),
                       lambda: table.__delitem__(bad)):
            with pytest.raises(TypeError) as raised:
                action()
            assert str(raised.value) == message
        assert bad not in table and not table.has_key(bad) and not table.__contains__(bad)
        assert table.get(bad) is None and table.get(bad, 5) == 5
        assert len(table) == 2

    @with_refused_values
    def test_refused_value(self, tt, bad):
        table, keys, values = filled(tt)
        with pytest.raises(TypeError) as raised:
            table[keys[0]] = bad
        assert str(raised.value) == "value must be of type %s" % tt.value_word
        assert table[keys[0]] == values[0]

    @pytest.mark.parametrize("tt", [tt for tt in TYPES if tt.value.refused], ids=str)
    def test_key_checked_before_value(self, tt):
        with pytest.raises(TypeError, match="^key must be of type %s$" % tt.key_word):
            tt.cls()[tt.key.refused[0]] = tt.value.refused[0]

    @by_type
    def test_missing_key(self, tt):
        table = tt.cls()
        k = tt.key.samples[0]
        for action in (lambda: table[k], lambda: table.__delitem__(k)):
            with pytest.raises(KeyError) as raised:
                action()
            assert raised.value.args == (tt.key.missing_text,)

    @pytest.mark.parametrize("name,key,text", [
        ("double_double", -0.0, "-0.000000"),
        ("double_double", 1e20, "100000000000000000000.000000"),
        ("double_double", -sys.float_info.max, "%f" % -sys.float_info.max),  # longest text
        ("double_double", 2.0 / 3, "0.666667"),
        ("double_str", math.inf, "inf"),
        ("str_str", "a\0b", "a"),
        ("str_object", "\u00e9t\u00e9", "\u00e9t\u00e9"),
        ("uint64_uint64", -1, "18446744073709551615"),
        ("uint64_str", 2**64 + 3, "3"),
        ("uint32_uint32", 2**32 - 1, "4294967295"),
        ("uint16_uint16", 0, "0"),
    ])
    def test_missing_key_text(self, name, key, text):
        with pytest.raises(KeyError) as raised:
            getattr(fixhash, name)()[key]
        assert raised.value.args == (text,)

    @pytest.mark.parametrize("args,kwargs", [(({}, {}), {}), ((), {"other": {}}),
                                             (({},), {"initializer": {}})])
    @by_type
    def test_constructor_arguments(self, tt, args, kwargs):
        with pytest.raises(TypeError):
            tt.cls(*args, **kwargs)

    @pytest.mark.parametrize("initializer", [[(1, 2)], (), "abc", 3, {1, 2}])
    @by_type
    def test_initializer_must_be_dict(self, tt, initializer):
        with pytest.raises(TypeError) as raised:
            tt.cls(initializer)
        assert str(raised.value) == "initializer must be a dict"

    @by_type
    def test_initializer_stops_at_first_bad_pair(self, tt):
        (k1, k2), (v1, v2) = tt.key.samples, tt.value.samples
        bad_key = tt.key.refused[0]
        table = tt.cls.__new__(tt.cls)
        with pytest.raises(TypeError, match="^key must be of type %s$" % tt.key_word):
            table.__init__({k1: v1, bad_key: v1, k2: v2})
        assert table.items() == [(k1, v1)]

    @by_type
    def test_initializer_forms(self, tt):
        (k1, k2), (v1, v2) = tt.key.samples, tt.value.samples

        class Ordered(dict):
            pass

        for table in (tt.cls(initializer={k2: v2, k1: v1}), tt.cls(Ordered({k2: v2, k1: v1}))):
            assert table.items() == [(k2, v2), (k1, v1)]
        assert len(tt.cls({})) == 0 and len(tt.cls()) == 0


class TestKeysAndValues:
    @pytest.mark.parametrize("name,values", [
        ("double_double", (1.0, 2.0)), ("double_str", ("a", "b")), ("double_uint64", (1, 2))])
    def test_signed_zeros_are_two_keys(self, name, values):
        table = getattr(fixhash, name)()
        table[0.0], table[-0.0] = values
        assert len(table) == 2
        assert [math.copysign(1, k) for k in table.keys()] == [1, -1]
        assert (table[0.0], table[-0.0]) == values

    def test_nan_found_only_by_same_bits(self):
        nan = float("nan")
        other_nan = struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000001))[0]
        table = fixhash.double_double({nan: 1.0})
        assert table[nan] == 1.0 and nan in table
        assert float("nan") in table          # the same bits
        assert other_nan not in table and -nan not in table
        assert math.isnan(table.keys()[0])

    def test_str_key_ends_at_nul(self):
        table = fixhash.str_uint64()
        table["ab\0cd"] = 1
        table["ab\0xy"] = 2
        assert table.items() == [("ab", 2)]
        assert table["ab"] == 2

    def test_str_value_ends_at_nul(self):
        assert fixhash.uint64_str({1: "ab\0cd"})[1] == "ab"

    def test_str_results_are_interned(self):
        table = fixhash.str_str({"".join(["ke", "y"]): "".join(["va", "lue"])})
        for text in table.keys() + table.values():
            assert sys.intern(text) is text

    def test_str_kinds_refuse_bytes_and_take_subclasses(self):
        class Text(str):
            pass

        table = fixhash.str_str({Text("k"): Text("v")})
        assert table.items() == [("k", "v")] and type(table["k"]) is str
        with pytest.raises(TypeError, match="^value must be of type str$"):
            table["k"] = b"v"

    def test_unencodable_str(self):
        lone = "\udc80"
        table = fixhash.str_str()
        with pytest.raises(UnicodeEncodeError):
            table[lone] = "v"
        with pytest.raises(UnicodeEncodeError):
            table["k"] = lone
        assert lone not in table and table.get(lone, 3) == 3 and len(table) == 0

    @pytest.mark.parametrize("name,key,stored", [
        ("uint64_uint64", -1, 2**64 - 1),
        ("uint64_uint64", 2**64, 0),
        ("uint64_uint64", -(2**63), 2**63),
        ("uint64_double", True, 1),
        ("uint32_uint32", 2**32 - 1, 2**32 - 1),
        ("uint32_uint32", 2**31, 2**31),
        ("uint16_uint16", 65535, 65535),
    ])
    def test_integer_keys(self, name, key, stored):
        table = getattr(fixhash, name)()
        value = 1.0 if name == "uint64_double" else 1
        table[key] = value
        assert table.keys() == [stored] and table[stored] == value

    @pytest.mark.parametrize("name,value", [
        ("uint64_uint64", 2**64 - 1), ("str_uint64", 2**63), ("double_uint64", 0),
        ("uint32_uint32", 4_294_967_295), ("uint16_uint16", 65535),
    ])
    def test_integer_values_come_back_whole(self, name, value):
        key = {"str_uint64": "k", "double_uint64": 1.0}.get(name, 1)
        assert getattr(fixhash, name)({key: value})[key] == value

    def test_wrong_kind_on_integer_keys(self):
        table = fixhash.uint64_uint64({1: 2})
        assert table.get("x") is None and "x" not in table
        with pytest.raises(TypeError, match="^key must be of type integer$"):
            table["x"]

    def test_out_of_range_membership(self):
        assert 70000 not in fixhash.uint16_uint16({4464: 1})     # 70000 & 0xFFFF
        assert 2**32 + 5 not in fixhash.uint32_uint32({5: 1})
        assert fixhash.uint32_uint32({5: 1}).get(-1, "none") == "none"

    def test_float_subclass_accepted(self):
        class Real(float):
            pass

        table = fixhash.double_double({Real(2.5): Real(1.0)})
        assert table[2.5] == 1.0 and type(table.keys()[0]) is float


class TestStrObject:
    def test_str_comes_back_equal_and_interned(self):
        table = fixhash.str_object()
        table["k"] = "".join(["te", "xt"])
        value = table["k"]
        assert value == "text" and sys.intern(value) is value

    @pytest.mark.parametrize("value", [
        [1, 2], None, 3, b"bytes", "a\0b", "\udc80", (1,)], ids=repr)
    def test_other_objects_are_held(self, value):
        table = fixhash.str_object({"k": value})
        assert table["k"] is value and table.values()[0] is value

    def test_str_subclass_keeps_its_identity(self):
        class Text(str):
            pass

        text = Text("t")
        assert fixhash.str_object({"k": text})["k"] is text

    @pytest.mark.parametrize("action", [
        lambda t: t.__setitem__("k", "other"),
        lambda t: t.__setitem__("k", 1.5),
        lambda t: t.__delitem__("k"),
        lambda t: t.clear(),
        lambda t: t.__init__({"k": None}),
    ], ids=["replace by str", "replace by object", "delete", "clear", "initializer"])
    def test_no_reference_left_behind(self, action):
        held = object()
        before = sys.getrefcount(held)
        table = fixhash.str_object({"k": held})
        assert sys.getrefcount(held) == before + 1
        action(table)
        assert sys.getrefcount(held) == before

    def test_dealloc_releases_values(self):
        held = object()
        before = sys.getrefcount(held)
        table = fixhash.str_object({"a": held, "b": held})
        assert sys.getrefcount(held) == before + 2
        del table
        assert sys.getrefcount(held) == before

    def test_results_are_new_references(self):
        held = object()
        table = fixhash.str_object({"k": held})
        before = sys.getrefcount(held)
        results = [table["k"], table.get("k"), table.values(), table.items()]
        assert sys.getrefcount(held) == before + 4
        del results
        assert sys.getrefcount(held) == before

    def test_no_leak_in_a_loop(self):
        def churn():
            for _ in range(200):
                table = fixhash.str_object({"a": [1], "b": "text"})
                table["c"] = "more text"
                table["a"] = "replaced"
                table["b"] = {"x": 1}
                del table["c"]
                table.items()
                table.clear()
                table["d"] = (1, 2)

        churn()
        tracemalloc.start()
        try:
            churn()
            first, _ = tracemalloc.get_traced_memory()
            for _ in range(5):
                churn()
            last, _ = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert last - first < 1024

    def test_table_holding_itself_is_collected(self):
        class Table(fixhash.str_object):
            pass

        table = Table()
        table["self"] = table
        table["list"] = [table]
        alive = weakref.ref(table)
        del table
        gc.collect()
        assert alive() is None

    def test_deep_nesting_is_freed(self):
        outer = fixhash.str_object()
        inner = outer
        for _ in range(200_000):
            nested = fixhash.str_object()
            inner["next"] = nested
            inner = nested
        marker = []
        inner["marker"] = marker
        before = sys.getrefcount(marker)
        del outer, inner, nested
        assert sys.getrefcount(marker) == before - 1

    def test_value_released_during_replace_may_change_the_table(self):
        table = fixhash.str_object()

        class ClearsOnRelease:
            def __del__(self):
                table.clear()

        table["k"] = ClearsOnRelease()
        table["other"] = 1
        table["k"] = "new"
        assert len(table) == 0
        table["k"] = ClearsOnRelease()
        del table["k"]
        table["a"] = ClearsOnRelease()
        table["b"] = ClearsOnRelease()
        table.clear()
        assert len(table) == 0


class TestSizeOf:
    @by_type
    def test_empty_is_the_object_alone(self, tt):
        assert tt.cls().__sizeof__() == tt.cls.__basicsize__

    # Bytes one more entry adds, beside its 56-byte uthash handle.
    @pytest.mark.parametrize("name,first,second,payload", [
        ("double_double", (1.0, 1.0), (2.0, 2.0), 16),
        ("double_uint64", (1.0, 1), (2.0, 2), 16),
        ("uint64_double", (1, 1.0), (2, 2.0), 16),
        ("uint64_uint64", (1, 1), (2, 2), 16),
        ("uint32_uint32", (1, 1), (2, 2), 8),
        ("uint16_uint16", (1, 1), (2, 2), 4),
        ("double_str", (1.0, "a"), (2.0, "abcd"), 8 + 5),
        ("uint64_str", (1, "a"), (2, "\u00e9"), 8 + 3),
        ("str_double", ("a", 1.0), ("abc", 2.0), 4 + 8),
        ("str_uint64", ("a", 1), ("abc", 2), 4 + 8),
        ("str_str", ("a", "b"), ("abc", "de"), 4 + 3),
        ("str_object", ("a", "b"), ("abc", "de"), 4 + 3),
        ("str_object", ("a", "b"), ("abc", [1]), 4 + 8),
    ])
    def test_per_entry(self, name, first, second, payload):
        table = getattr(fixhash, name)(dict([first]))
        one = table.__sizeof__()
        table[second[0]] = second[1]
        assert table.__sizeof__() - one == payload + 56

    def test_header_and_buckets(self):
        table = fixhash.uint16_uint16({1: 1})
        # 32 buckets of 16 bytes and the table header come with the first entry.
        overhead = table.__sizeof__() - fixhash.uint16_uint16.__basicsize__ - 4 - 56
        assert overhead - 32 * 16 in (56, 64)
        for key in range(2, 2000):
            table[key] = key
        assert table.__sizeof__() > fixhash.uint16_uint16.__basicsize__ + 1999 * 60 + 64 * 16
        assert sys.getsizeof(table) >= table.__sizeof__()


@pytest.fixture
def fail_from():
    """fail_from(n, action) runs action with every allocation from the n-th (0-based) failing.
    Actions call operator.setitem, which allocates nothing on its way to the table."""
    testcapi = pytest.importorskip("_testcapi")

    def run(allocation, action):
        testcapi.set_nomemory(allocation, 0)
        try:
            action()
        finally:
            testcapi.remove_mem_hooks()
    return run


class TestMemoryFailures:
    @pytest.mark.parametrize("name,key,value", [
        ("uint64_uint64", 10**12, 10**12 + 1),
        ("str_str", "key text", "value text"),
        ("str_object", "key text", "value text"),
        ("double_str", 1.5, "value text"),
    ])
    @pytest.mark.parametrize("filled", [False, True], ids=["first entry", "later entry"])
    def test_failed_insert_changes_nothing(self, fail_from, name, key, value, filled):
        cls = getattr(fixhash, name)
        for allocation in range(6):
            table = cls()
            if filled:
                other = {"uint64_uint64": 1, "double_str": 2.5}.get(name, "other")
                table[other] = value
            before = table.items()
            try:
                fail_from(allocation, lambda: operator.setitem(table, key, value))
            except MemoryError:
                assert table.items() == before and key not in table
            else:
                assert table[key] == value
                break
        else:
            pytest.fail("the insert never got the memory it needed")

    def test_number_replace_needs_no_memory(self, fail_from):
        table = fixhash.uint64_uint64({10**12: 1})
        fail_from(0, lambda: operator.setitem(table, 10**12, 10**13))
        assert table.items() == [(10**12, 10**13)]

    def test_failed_str_replace_keeps_old_value(self, fail_from):
        table = fixhash.str_str({"k": "short"})
        longer = "a much longer value than before, " * 20
        with pytest.raises(MemoryError):
            fail_from(0, lambda: operator.setitem(table, "k", longer))
        assert table.items() == [("k", "short")]

    def test_failed_bucket_growth_rolls_back(self, fail_from):
        table = fixhash.uint64_uint64()
        keys = [10**12 + n for n in range(5000)]
        failures = 0
        for n, key in enumerate(keys):
            try:
                # The record gets its memory; anything more (a bigger bucket array) does not.
                fail_from(1, lambda: operator.setitem(table, key, n))
            except MemoryError:
                failures += 1
                assert len(table) == n and key not in table
                table[key] = n
        # The first entry (its table header) and each doubling of the buckets, nothing else.
        assert 1 < failures < 20
        assert len(table) == len(keys)
        assert all(table[key] == n for n, key in enumerate(keys))
        assert table.keys() == keys


class TestLargeTables:
    @pytest.mark.parametrize("name,make_key,make_value", [
        ("uint64_uint64", lambda n: n * 0x9E3779B97F4A7C15, lambda n: n),
        ("str_str", lambda n: "%014d" % n, lambda n: "v%d" % n),
    ])
    def test_million_entries(self, name, make_key, make_value):
        count = 1_000_000
        table = getattr(fixhash, name)()
        for n in range(count):
            table[make_key(n)] = make_value(n)
        assert len(table) == count
        mask = 2**64 - 1 if name == "uint64_uint64" else None
        expected_keys = [make_key(n) & mask if mask else make_key(n) for n in range(count)]
        assert table.keys() == expected_keys
        assert all(table[k] == make_value(n) for n, k in enumerate(expected_keys))
        for k in expected_keys[::2]:
            del table[k]
        assert len(table) == count // 2
        assert table.values() == [make_value(n) for n in range(1, count, 2)]
        table.clear()
        assert len(table) == 0
