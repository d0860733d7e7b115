"""The demo Core's on-disk message index: used only when sound and current, brought up to date
from the Maildir's changes, rebuilt from anything else, and never a change to what the client
lists."""

import json
import os
import struct
import subprocess
import sys
import threading
import zlib
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from demo_core_client import Client  # noqa: E402
from quorax.mail import folder as folder_module  # noqa: E402
from quorax.mail import listing as listing_module  # noqa: E402
from quorax.mail import maildir, sample, service, store  # noqa: E402

HOUR = 3600


def age(root):
    """Dates new/ and cur/ an hour back, as a mailbox that is not being written to looks."""
    for subdir in ("new", "cur"):
        info = os.stat(root / subdir)
        os.utime(root / subdir, (info.st_atime - HOUR, info.st_mtime - HOUR))


@pytest.fixture
def box(tmp_path):
    root = tmp_path / "Maildir"
    sample.make_maildir(str(root), 9)
    age(root)
    return root


@pytest.fixture
def data(tmp_path):
    return tmp_path / "data"


def listing(client, folder=""):
    result = client.ok("mail.list", {"folder": folder, "count": 500})
    return result["total"], result["unread"], [(m["number"], m["subject"], m["unread"]) for m in result["messages"]]


def scanned_listing(box, folder=""):
    """What the client lists from a plain scan, with no index file."""
    client = Client(box, "")
    client.ok("mail.open")
    return listing(client, folder)


def opened(box, data):
    """A client on the Maildir once opening and its first idle step (which saves the index) ran."""
    client = Client(box, data)
    client.ok("mail.open")
    client.tick()
    return client


def index_file(box, data):
    return Path(store.index_path(str(data), str(box)))


def resealed(data):
    """The bytes with their checksum made right again, as a file written on purpose would be."""
    body = data[:-4]
    return body + struct.pack("<I", zlib.crc32(body))


# A large index leaves its names in the file, read when asked; a small one reads them in.
@pytest.fixture
def names_in_file(request, monkeypatch):
    if request.param:
        monkeypatch.setattr(store, "FILE_NAMES", 1)
    return request.param


@pytest.mark.parametrize("names_in_file", [False, True], indirect=True)
def test_a_valid_index_opens_without_listing_the_maildir(box, data, monkeypatch, names_in_file):
    first = opened(box, data)
    assert index_file(box, data).exists()
    expected = listing(first)
    assert expected == scanned_listing(box)

    real_listing = maildir.listing

    def no_scan(root):
        # The search index's own thread may look at the Maildir meanwhile; the open must not.
        if threading.current_thread() is threading.main_thread():
            raise AssertionError("the Maildir was listed")
        return real_listing(root)
    monkeypatch.setattr(maildir, "listing", no_scan)
    monkeypatch.setattr(listing_module, "index_listing", lambda *args: pytest.fail("the Maildir was listed"))
    again = opened(box, data)
    assert listing(again) == expected


def with_field(data, name, value):
    fields = list(store._HEADER.unpack_from(data))
    fields[["magic", "version", "generation"].index(name)] = value
    return store._HEADER.pack(*fields) + data[store._HEADER.size:]


@pytest.mark.parametrize("damage", [
    pytest.param(lambda data: b"", id="empty"),
    pytest.param(lambda data: data[:40], id="truncated in the header"),
    pytest.param(lambda data: data[:-9], id="truncated"),
    pytest.param(lambda data: data + b"\0", id="overlong"),
    pytest.param(lambda data: data[:100] + bytes([data[100] ^ 1]) + data[101:], id="a flipped bit"),
    pytest.param(lambda data: resealed(with_field(data, "magic", b"SQLite f")), id="foreign"),
    pytest.param(lambda data: resealed(with_field(data, "version", 0)), id="older version"),
    pytest.param(lambda data: resealed(with_field(data, "version", store.VERSION + 1)), id="future version"),
    pytest.param(lambda data: resealed(data.replace(b".M1P1.", b"/../1.", 1)), id="a path outside the folder"),
    pytest.param(lambda data: resealed(data[:store._HEADER.size] + b"\xff" * 8 + data[store._HEADER.size + 8:]),
                 id="numbers out of order"),
])
@pytest.mark.parametrize("names_in_file", [False, True], indirect=True)
def test_an_unusable_index_is_rebuilt(box, data, damage, capsys, names_in_file):
    expected = listing(opened(box, data))
    path = index_file(box, data)
    path.write_bytes(damage(path.read_bytes()))
    assert listing(opened(box, data)) == expected
    assert "it is rebuilt" in capsys.readouterr().out
    store.decode(path.read_bytes(), str(box))


def test_hashes_of_another_platform_are_not_used(box, data, monkeypatch, capsys):
    monkeypatch.setattr(store, "HASH_MODULUS", (1 << 31) - 1)
    expected = listing(opened(box, data))
    monkeypatch.undo()
    assert listing(opened(box, data)) == expected
    assert "hashes of another platform" in capsys.readouterr().out


LISTED_IN_A_PROCESS = """
import json, sys
sys.path[:0] = sys.argv[3:]
from demo_core_client import Client
client = Client(sys.argv[1], sys.argv[2])
client.ok("mail.open")
client.tick()
print(json.dumps([(m["number"], m["subject"]) for m in client.ok("mail.list", {"count": 500})["messages"]]))
"""


def test_another_process_keeps_the_numbers_of_a_saved_index(box, data):
    """String hashes are seeded per process: the saved tables must not depend on them."""
    def listed(seed):
        paths = [str(Path(__file__).resolve().parent), str(Path(folder_module.__file__).resolve().parents[1])]
        run = subprocess.run([sys.executable, "-c", LISTED_IN_A_PROCESS, str(box), str(data)] + paths,
                             env=dict(os.environ, PYTHONHASHSEED=seed), capture_output=True, text=True,
                             timeout=60, check=True)
        return [tuple(message) for message in json.loads(run.stdout.splitlines()[-1])]

    before = listed("1")
    delivered = next((box / "new").iterdir())
    os.rename(delivered, box / "cur" / (delivered.name + ":2,S"))
    sample.deliver(str(box), sample.unique_name(100), sample.message_bytes(100))
    age(box)
    after = listed("2")
    assert len(after) == len(before) + 1
    assert after[1:] == before, "known messages keep their numbers, the delivery comes after them"


def test_another_folders_index_is_not_used(box, data, tmp_path):
    other = tmp_path / "Other"
    sample.make_maildir(str(other), 3)
    opened(other, data)
    expected = listing(opened(box, data))
    index_file(box, data).write_bytes(index_file(other, data).read_bytes())
    assert listing(opened(box, data)) == expected


def test_changes_on_disk_update_the_saved_index_keeping_numbers(box, data):
    client = opened(box, data)
    total, unread, messages = listing(client)
    by_number = {number: subject for number, subject, _ in messages}
    cur = sorted((box / "cur").iterdir())
    new = sorted((box / "new").iterdir())
    os.remove(cur[0])                                              # deleted
    os.rename(new[0], box / "cur" / (new[0].name + ":2,S"))        # seen by another client
    sample.deliver(str(box), sample.unique_name(100), sample.message_bytes(100))

    again = opened(box, data)
    total2, unread2, messages2 = listing(again)
    assert (total2, unread2) == (total, unread), "one gone, one seen, one delivered"
    kept = {number: subject for number, subject, _ in messages2 if number in by_number}
    assert len(kept) == total - 1 and all(by_number[number] == subject for number, subject in kept.items())
    assert messages2[0][0] == max(by_number) + 1, "the delivery is numbered after the known ones"
    assert [(s, u) for _, s, u in messages2] == [(s, u) for _, s, u in scanned_listing(box)[2]]
    decoded = store.decode(index_file(box, data).read_bytes(), str(box))
    assert len(decoded[0]) == total and decoded[1] == maildir.directory_stamps(str(box)), "saved"


@pytest.mark.parametrize("names_in_file", [False, True], indirect=True)
def test_idle_work_saves_changes_and_moves_between_folders_hold(box, data, monkeypatch, names_in_file):
    monkeypatch.setattr(service, "SAVE_SECONDS", 0)
    client = opened(box, data)
    generation = store.decode(index_file(box, data).read_bytes(), str(box))[4]
    number = listing(client)[2][0][0]
    client.ok("mail.move", {"number": number, "to": "Archive"})
    client.ok("mail.markRead", {"number": listing(client)[2][0][0], "read": True})
    client.tick()
    saved = store.decode(index_file(box, data).read_bytes(), str(box))
    assert saved[4] > generation and len(saved[0]) == 8 and saved[0].unread == listing(client)[1]
    assert saved[1] == maildir.directory_stamps(str(box))
    archived = store.decode(index_file(box / ".Archive", data).read_bytes(), str(box / ".Archive"))
    assert len(archived[0]) == 1

    again = opened(box, data)
    assert listing(again) == listing(client)
    assert listing(again, "Archive") == listing(client, "Archive")
    assert [(s, u) for _, s, u in listing(again)[2]] == [(s, u) for _, s, u in scanned_listing(box)[2]]


def test_a_racy_index_is_checked_against_the_disk(box, data, monkeypatch):
    """new/ changed within the clock's resolution of the scan may have changed again unseen."""
    opened(box, data)
    path = index_file(box, data)
    fields = list(store._HEADER.unpack_from(path.read_bytes()))
    stamps = maildir.directory_stamps(str(box))
    fields[3] = stamps[0][0]
    fields[7] = stamps[0][0] + folder_module.RACY_NS // 2
    path.write_bytes(resealed(store._HEADER.pack(*fields) + path.read_bytes()[store._HEADER.size:]))
    scans = []
    real_listing = maildir.listing
    monkeypatch.setattr(maildir, "listing", lambda root: scans.append(root) or real_listing(root))
    assert listing(opened(box, data)) == scanned_listing(box)
    assert scans


def test_an_index_that_cannot_be_saved_leaves_the_folder_open(box, data, capsys):
    data.mkdir()
    (data / store.DIRECTORY).write_text("not a directory")
    assert listing(opened(box, data)) == scanned_listing(box)
    assert "cannot be saved" in capsys.readouterr().out


def test_names_left_in_the_file_outlive_its_replacement(box, data, monkeypatch):
    monkeypatch.setattr(store, "FILE_NAMES", 1)
    monkeypatch.setattr(service, "SAVE_SECONDS", 0)
    first = opened(box, data)
    expected = listing(first)
    assert first.dispatcher.service.inbox.index.names.descriptor is not None
    # Another Core saves its own index over the file this one reads its names from.
    other = opened(box, data)
    other.ok("mail.move", {"number": listing(other)[2][0][0], "to": "Archive"})
    other.tick()
    index_file(box, data).unlink()
    assert listing(first) == expected
    first.ok("mail.markRead", {"number": expected[2][-1][0], "read": True})
    first.tick()
    assert listing(opened(box, data))[2] == listing(first)[2]
