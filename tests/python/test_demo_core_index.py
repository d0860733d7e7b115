"""The demo Core's Maildir names and its message index (packed arrays, fixhash tables and the dict form)."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from quorax.mail import index as index_module  # noqa: E402
from quorax.mail import listing as listing_module  # noqa: E402
from quorax.mail import maildir, packed  # noqa: E402
from quorax.mail.folder import Folder  # noqa: E402
from quorax.mail.index import DictTables, FixhashTables, MailIndex  # noqa: E402
from quorax.mail.packed import PackedTables  # noqa: E402

S, F, R, D, T, NEW, ODD = (maildir.SEEN, maildir.FLAGGED, maildir.REPLIED, maildir.DRAFT,
                           maildir.TRASHED, maildir.IN_NEW, maildir.ODD_NAME)


@pytest.mark.parametrize("subdir, name, bits", [
    ("new", "1.M1.host", NEW),
    ("cur", "1.M1.host:2,", 0),
    ("cur", "1.M1.host:2,S", S),
    ("cur", "1.M1.host:2,DFRST", D | F | R | S | T),
    ("cur", "1.M1.host:2,SF", S | F | ODD),        # letters out of order: kept as written
    ("cur", "1.M1.host:2,Sa", S | ODD),            # a keyword letter
    ("cur", "1.M1.host", ODD),                     # cur/ without info
    ("new", "1.M1.host:2,S", NEW | S | ODD),       # new/ with info
    ("cur", "1.M1.host:1,xyz", ODD),               # experimental info
])
def test_flags_of_names(subdir, name, bits):
    assert maildir.flags_of(subdir, name) == bits
    if not bits & ODD:
        assert maildir.canonical_name(maildir.split_name(name)[0], bits) == subdir + "/" + name


@pytest.mark.parametrize("before, seen, unseen", [
    ("new/1.a", "cur/1.a:2,S", "cur/1.a:2,"),
    ("cur/1.a:2,", "cur/1.a:2,S", "cur/1.a:2,"),
    ("cur/1.a:2,FR", "cur/1.a:2,FRS", "cur/1.a:2,FR"),
    ("cur/1.a:2,ST", "cur/1.a:2,ST", "cur/1.a:2,T"),
    ("cur/1.a:2,Fab", "cur/1.a:2,FSab", "cur/1.a:2,Fab"),
])
def test_seen_renames(before, seen, unseen):
    assert maildir.with_seen(before) == seen
    assert maildir.with_unseen(seen) == unseen


@pytest.fixture(params=["fixhash", "dict", "packed", "packed, merging at once"])
def index(request, monkeypatch):
    if request.param == "packed, merging at once":
        monkeypatch.setattr(packed, "MERGE_AT", 1)
    tables = {"fixhash": FixhashTables, "dict": DictTables}.get(request.param, PackedTables)
    return MailIndex(tables())


def test_numbers_pages_and_paths(index):
    names = [("cur", "10.a:2,S"), ("new", "11.b"), ("cur", "12.c:2,Sa"), ("new", "13.d")]
    numbers = [index.add(subdir, name) for subdir, name in names]
    assert numbers == [1, 2, 3, 4]
    assert len(index) == 4 and index.unread == 2
    assert [index.relative_path(n) for n in numbers] == [s + "/" + n for s, n in names]
    assert index.page(0, 3) == [4, 3, 2]
    assert index.page(3, 3) == [1]
    assert index.page(4, 3) == [] and index.page(0, 0) == []
    assert index.number_of_base("12.c") == 3 and index.number_of_base("99.z") is None
    assert index.relative_path(99) is None


def test_rename_and_remove_keep_counts_and_order(index):
    for name in ("1.a", "2.b", "3.c"):
        index.add("new", name)
    index.rename(2, "cur/2.b:2,S")
    assert index.unread == 2 and index.flags(2) == S
    index.rename(2, "cur/2.b:2,Sx")
    assert index.relative_path(2) == "cur/2.b:2,Sx" and index.unread == 2
    index.rename(2, "cur/2.b:2,")
    assert index.relative_path(2) == "cur/2.b:2," and index.unread == 3
    index.remove(2)
    index.remove(2)
    assert list(index.order) == [1, 3] and index.unread == 2
    assert index.number_of_base("2.b") is None
    assert index.add("new", "2.b") == 4, "numbers are never reused"
    assert index.page(0, 10) == [4, 3, 1]


def hashes_made(monkeypatch, hash_of):
    """Makes every key hash hash_of(text), one at a time and in bulk alike."""
    monkeypatch.setattr(index_module, "key_hash", hash_of)
    monkeypatch.setattr(index_module, "key_hashes", lambda encoded: [
        hash_of(data.decode("utf-8", "surrogateescape")) for data in encoded])


def test_colliding_hashes_go_to_the_overflow(index, monkeypatch):
    hashes_made(monkeypatch, lambda text: 7)
    for name in ("1.a", "2.b", "3.c"):
        index.add("new", name)
    assert [index.number_of_base(b) for b in ("1.a", "2.b", "3.c")] == [1, 2, 3]
    index.remove(1)
    assert index.number_of_base("2.b") == 2 and index.number_of_base("1.a") is None

    ids = {2: "<two@x>", 3: "<three@x>"}
    index.add_id("<two@x>", 2, ids.get)
    index.add_id("<three@x>", 3, ids.get)
    assert sorted(index.number_candidates_of_id("<three@x>")) == [2, 3]
    assert index.number_candidates_of_id("<two@x>") == [2]


def test_a_duplicate_message_id_keeps_the_older_message(index):
    for name in ("1.a", "2.b"):
        index.add("new", name)
    ids = {1: "<same@x>", 2: "<same@x>"}
    index.add_id("<same@x>", 1, ids.get)
    index.add_id("<same@x>", 2, ids.get)
    assert index.number_candidates_of_id("<same@x>") == [1]
    index.remove(1)
    index.add_id("<same@x>", 2, ids.get)
    assert index.number_candidates_of_id("<same@x>") == [2], "a removed holder gives way"
    index.add_id("", 2, ids.get)
    assert index.number_candidates_of_id("") == []


def test_names_outside_utf8_round_trip(index):
    name = "1.caf\udce9"          # a byte that is not UTF-8, as os.scandir gives it
    number = index.add("new", name)
    assert index.relative_path(number) == "new/" + name
    assert index.number_of_base(name) == number


def test_packed_hash_tables_keep_every_live_key_across_merges(monkeypatch):
    monkeypatch.setattr(packed, "MERGE_AT", 4)
    table, expected = packed.HashTable(), {}
    for step in range(60):
        key = step * 7919 % 101 << 40           # out of order, beyond 32 bits
        table[key] = expected[key] = step + 1
        if step % 5 == 4:
            gone = next(iter(expected))
            del table[gone], expected[gone]
        if step % 7 == 6:
            table[gone] = expected[gone] = 1000 + step
    for merged in (False, True):
        if merged:
            table.merge()
            assert len(table.keys) == len(expected) and not table.recent
        assert {key: table.get(key) for key in range(0, 101 << 40, 1 << 40)} == {
            key: expected.get(key) for key in range(0, 101 << 40, 1 << 40)}
    with pytest.raises(KeyError):
        del table[5]


def _state(index):
    """Everything an index holds, whatever way its tables were filled."""
    bases = index.bases
    live = dict(zip(bases.keys, bases.values))
    live.update(bases.recent)
    return {
        "names": bytes(index.names), "order": list(index.order), "next": index.next_number,
        "unread": index.unread, "odd": index.odd_names, "overflow": index.base_overflow,
        "positions": dict(zip(index.positions.keys, index.positions.values)),
        "bases": {key: value for key, value in live.items() if value},
    }


FOLDER = [("new", "1.a"), ("cur", "2.b:2,S"), ("cur", "3.c:2,SF"), ("cur", "4.d"), ("new", "5.e:2,S"),
          ("cur", "6.caf\udce9:2,RS"), ("cur", "7.f:2,Sa"), ("new", "8.g"), ("cur", "9.h:2,"),
          ("new", "10.a-longer-name"), ("cur", "11.mid:2,S")]


ASCII_FOLDER = [entry for entry in FOLDER if entry[1].isascii()]


@pytest.mark.parametrize("folder", [FOLDER, ASCII_FOLDER], ids=["a name outside UTF-8", "ASCII names"])
@pytest.mark.parametrize("colliding", [False, True])
def test_an_index_built_at_once_is_the_one_added_message_by_message(monkeypatch, colliding, folder):
    if colliding:
        hashes_made(monkeypatch, lambda text: len(text) % 3)
    numbers = list(range(1, len(folder) + 1))
    one_by_one = MailIndex(PackedTables())
    assert [one_by_one.add(subdir, name) for subdir, name in folder] == numbers
    at_once = MailIndex(PackedTables())
    assert at_once.add_all(folder) == numbers
    assert _state(at_once) == _state(one_by_one)
    assert [at_once.relative_path(n) for n in numbers] == [s + "/" + n for s, n in folder]
    assert [at_once.number_of_base(maildir.split_name(n)[0]) for _, n in folder] == numbers
    assert bool(at_once.base_overflow) == colliding
    # It goes on as any index does.
    assert at_once.add("new", "10.i") == len(folder) + 1 and one_by_one.add("new", "10.i") == len(folder) + 1
    at_once.remove(3)
    one_by_one.remove(3)
    assert _state(at_once) == _state(one_by_one)
    assert MailIndex(PackedTables()).add_all([]) == [] and len(MailIndex(PackedTables())) == 0


def test_an_index_that_holds_messages_adds_them_one_by_one(index):
    index.add("new", "1.a")
    assert index.add_all(FOLDER[1:4]) == [2, 3, 4]
    assert [index.relative_path(n) for n in range(1, 5)] == [s + "/" + n for s, n in FOLDER[:4]]
    fresh = MailIndex(FixhashTables())
    assert fresh.add_all(FOLDER[:2]) == [1, 2] and fresh.relative_path(2) == "cur/2.b:2,S"


T0 = 1700000000
PLAIN = [("new", "%d.M1P1.host" % T0), ("cur", "%d.M2P1.host:2,S" % (T0 + 60)), ("new", "%d.M3P1.host" % (T0 + 120))]
FLAGS = [("cur", "1700000200.a:2,"), ("cur", "1700000201.b:2,DFRST"), ("cur", "1700000202.c:2,SF"),
         ("cur", "1700000203.d:2,Sa"), ("cur", "1700000204.e"), ("new", "1700000205.f:2,S"),
         ("cur", "1700000206.g:1,xyz"), ("cur", "1700000207.h:2,S:x")]


@pytest.mark.parametrize("files, listed, colliding", [
    pytest.param([], True, False, id="empty"),
    pytest.param(PLAIN, True, False, id="plain"),
    pytest.param(PLAIN + FLAGS, True, False, id="every kind of flags"),
    pytest.param(PLAIN + [("new", os.fsdecode(b"1700000000.caf\xe9")), ("cur", "1700000060.\u00fcn\u00ef:2,S")],
                 True, False, id="names outside UTF-8 and beyond ASCII"),
    pytest.param(PLAIN + [("new", "999999999.old"), ("cur", "99.older:2,S"), ("new", "0.first")], True, False,
                 id="arrival digits of several lengths"),
    # One time: by name, where "." sorts before the ":" of the flags.
    pytest.param([("new", "1700000000.b"), ("new", "1700000000.a:2,S"), ("cur", "1700000000.a.x:2,S"),
                  ("cur", "1700000000.a0:2,S"), ("new", "1700000000")], True, False, id="one arrival time"),
    pytest.param(PLAIN + [("cur", ".hidden:2,S"), ("new", ".nfs0001")], True, False, id="dot files"),
    # Each name starts the next: its directory's mark must not change their order.
    pytest.param(PLAIN + [("cur", "1700000400.M1.a:2,S"), ("new", "1700000400.M1.b"), ("cur", "1700000400.M1.a0:2,S"),
                          ("cur", "1700000400.M1.a.x:2,Sa"), ("new", "1700000400.M1"), ("new", "1700000400.M1.")],
                 True, False, id="names that start others"),
    pytest.param(PLAIN + [("new", "00099.x"), ("cur", "999.y:2,S")], False, False, id="a leading zero among lengths"),
    pytest.param(PLAIN + [("new", "mail.host"), ("cur", "other:2,S")], False, False, id="names without arrival digits"),
    pytest.param(PLAIN + [("new", "\u00b2\u00b3.x")], False, False, id="digits int() does not read"),
    pytest.param(PLAIN + [("new", "9" * 30 + ".x")], False, False, id="more digits than a time has"),
    pytest.param(PLAIN + [("new", "1700000300.M9P1.host"), ("cur", "1700000300.M9P1.host:2,S")], False, False,
                 id="a message in new/ and cur/ at once"),
    pytest.param(PLAIN + [("cur", "1700000300.M9P1.host:2,S"), ("cur", "1700000300.M9P1.host:2,FS")], False, False,
                 id="one message under two names in cur/"),
    pytest.param(PLAIN + FLAGS, False, True, id="colliding hashes"),
])
def test_a_folder_indexed_from_its_listing_is_the_one_scanned_message_by_message(
        tmp_path, monkeypatch, files, listed, colliding):
    if colliding:
        hashes_made(monkeypatch, lambda text: 7)
    root = tmp_path / "Maildir"
    for subdir in ("new", "cur", "tmp"):
        (root / subdir).mkdir(parents=True)
    for at, (subdir, name) in enumerate(files):
        path = os.path.join(os.fsencode(root), subdir.encode(), os.fsencode(name))
        open(path, "wb").close()
        # Names without arrival digits arrive by their files' times, some of them equal.
        os.utime(path, (T0 + at // 2 * 60, T0 + at // 2 * 60))
    built = []
    real = listing_module.index_listing
    monkeypatch.setattr(listing_module, "index_listing", lambda *args: built.append(real(*args)) or built[-1])
    at_once = Folder("", str(root))
    numbers, changed = at_once.refresh()
    assert (built[0] is not None) == listed, "the listing is indexed at once only where it gives the scan's order"

    monkeypatch.setattr(MailIndex, "empty_packed", lambda index: False)
    one_by_one = Folder("", str(root))
    assert one_by_one.refresh() == (numbers, changed) and len(built) == 1
    assert _state(at_once.index) == _state(one_by_one.index)
    index = at_once.index
    messages = {(s, n) for s, n in files if not n.startswith(".")}
    assert numbers == list(range(1, len(index) + 1)) and len(index) == len({n.partition(":")[0] for _, n in messages})
    assert {index.relative_path(number) for number in numbers} <= {s + "/" + n for s, n in messages}
    assert [index.number_of_base(index.base(number)) for number in numbers] == numbers
