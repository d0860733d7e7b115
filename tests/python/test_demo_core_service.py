"""The demo Core's mail service through its protocol, on generated Maildirs: opening, the list,
marking read on disk, the watcher's pushes, the watch that lets it sleep while nothing changes,
drafts, Message-ID lookups, errors, the echo."""

import json
import os
import select
import struct
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from quorax import startup  # noqa: E402
from demo_core_client import Client  # noqa: E402
from quorax.mail import folder as folder_module, sample, service, watch  # noqa: E402


@pytest.fixture
def box(tmp_path):
    root = tmp_path / "Maildir"
    sample.make_maildir(str(root), 30)
    return root


def test_open_and_list_pages_newest_first(client, box):
    state = client.ok("mail.open")
    assert state == {"state": "ready", "path": str(box), "sample": False, "message": "",
                     "total": 30, "unread": 20}
    first = client.ok("mail.list", {"count": 12})
    assert [m["number"] for m in first["messages"]] == list(range(30, 18, -1))
    assert first["messages"][0]["subject"].endswith("(#29)")
    last = client.ok("mail.list", {"offset": 24, "count": 12})
    assert [m["number"] for m in last["messages"]] == [6, 5, 4, 3, 2, 1]
    assert [m["unread"] for m in last["messages"]] == [True, True, False, True, True, False]
    assert client.ok("mail.unread") == {"unread": 20, "total": 30}


@pytest.mark.parametrize("requested, make, state, message", [
    ("{root}/absent", None, "missing", "There is no Maildir at {root}/absent."),
    ("{root}/plain", "dir", "missing", "{root}/plain is not a Maildir: it has no cur and new folders."),
    ("~/Maildir", "maildir", "ready", ""),
])
def test_open_states(tmp_path, monkeypatch, requested, make, state, message):
    monkeypatch.setenv("HOME", str(tmp_path))
    target = Path(requested.replace("{root}", str(tmp_path))).expanduser()
    if make == "dir":
        target.mkdir()
    elif make == "maildir":
        sample.make_maildir(str(target), 3)
    client = Client(requested.replace("{root}", str(tmp_path)), tmp_path / "data")
    result = client.ok("mail.open")
    assert result["state"] == state
    assert result["message"] == message.replace("{root}", str(tmp_path))
    if state == "missing":
        answer, error = client.ask("mail.list")
        assert answer == "mail.error" and error["error"] == result["message"]


def test_default_falls_back_to_a_copy_of_the_bundled_sample(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    core = tmp_path / "Core"
    sample.make_maildir(str(core / service.SAMPLE_NAME), 5)
    client = Client("", tmp_path / "data", core)
    state = client.ok("mail.open")
    copy = tmp_path / "data" / service.SAMPLE_NAME
    assert state["state"] == "ready" and state["sample"] and state["path"] == str(copy)
    assert "There is no Maildir at %s/home/Maildir" % tmp_path in state["message"]
    client.ok("mail.markRead", {"number": 2})
    assert len(os.listdir(core / service.SAMPLE_NAME / "new")) == 3, "the bundled sample stays as built"
    assert len(os.listdir(copy / "new")) == 2

    nothing = Client("", tmp_path / "other", tmp_path / "no-core")
    assert nothing.ok("mail.open")["state"] == "missing"


def test_a_sample_copy_cut_off_leaves_nothing_and_is_made_whole_at_the_next_start(tmp_path, monkeypatch):
    import errno
    import shutil
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    core = tmp_path / "Core"
    sample.make_maildir(str(core / service.SAMPLE_NAME), 40)
    copied = []
    real_copy = shutil.copyfile

    def filling(source, target, **options):
        if len(copied) == 10:
            raise OSError(errno.ENOSPC, "No space left on device", target)
        copied.append(target)
        return real_copy(source, target, **options)
    monkeypatch.setattr(shutil, "copyfile", filling)
    copy = tmp_path / "data" / service.SAMPLE_NAME
    state = Client("", tmp_path / "data", core).ok("mail.open")
    assert state["state"] == "ready" and state["path"] == str(core / service.SAMPLE_NAME), state
    assert "could not be copied" in state["message"] and "No space left on device" in state["message"]
    assert sorted(os.listdir(tmp_path / "data")) == []
    monkeypatch.setattr(shutil, "copyfile", real_copy)
    state = Client("", tmp_path / "data", core).ok("mail.open")
    assert state["path"] == str(copy) and state["total"] == 40
    assert all((path.stat().st_size > 0) for path in copy.rglob("*") if path.parent.name in ("new", "cur"))


def test_without_a_data_directory_the_bundled_sample_is_shown_read_only(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    core = tmp_path / "Core"
    bundled = core / service.SAMPLE_NAME
    sample.make_maildir(str(bundled), 5)
    before = sorted(str(path.relative_to(core)) for path in core.rglob("*"))
    client = Client("", "", core)
    state = client.ok("mail.open")
    assert state["state"] == "ready" and state["sample"] and state["path"] == str(bundled)
    assert "read-only" in state["message"] and "no data directory" in state["message"]
    assert client.ok("mail.list", {"count": 5})["total"] == 5
    refused = [("mail.markRead", {"number": 2}, "read-only"),
               ("mail.move", {"number": 2, "to": ".Trash"}, "read-only"),
               ("mail.saveDraft", {"to": "a@example.org", "subject": "s", "body": "b"}, "read-only"),
               ("mail.attachment", {"number": 2, "part": 1, "action": "open"}, "no data directory"),
               ("mail.allowRemote", {"address": "a@example.org"}, "no data directory")]
    for name, request, reason in refused:
        answer, error = client.ask(name, request)
        assert answer == "mail.error" and reason in error["error"], name
    assert client.ok("mail.fetch", {"number": 2})["number"] == 2
    assert sorted(str(path.relative_to(core)) for path in core.rglob("*")) == before
    assert list(work.iterdir()) == [], "nothing lands in the working directory"


def test_output_that_cannot_be_written_is_skipped(monkeypatch):
    class Full:
        def write(self, text):
            raise OSError(28, "No space left on device")

        def flush(self):
            raise OSError(28, "No space left on device")
    monkeypatch.setattr(sys, "stdout", Full())
    startup._say("lost, and the Core goes on")


def test_a_missing_maildir_opens_when_it_appears(tmp_path):
    client = Client(tmp_path / "later", tmp_path / "data")
    assert client.ok("mail.open")["state"] == "missing"
    assert client.tick() == service.POLL_SECONDS and client.pushed == []
    sample.make_maildir(str(tmp_path / "later"), 2)
    client.tick()
    assert client.pushed[0][0] == "mail.state" and client.pushed[0][1]["total"] == 2


def test_mark_read_and_unread_rename_the_file(client, box):
    unread_new = next(m for m in client.ok("mail.list")["messages"] if m["unread"])
    number = unread_new["number"]
    name = sample.unique_name(number - 1)
    assert (box / "new" / name).exists()
    result = client.ok("mail.markRead", {"number": number})
    assert result == {"folder": "", "number": number, "numbers": [number], "unread": False, "total": 30,
                      "unreadTotal": 19}
    assert not (box / "new" / name).exists() and (box / "cur" / (name + ":2,S")).exists()
    assert client.ok("mail.fetch", {"number": number})["unread"] is False
    client.ok("mail.markRead", {"number": number})
    assert client.ok("mail.unread")["unread"] == 19, "marking twice counts once"
    client.ok("mail.markRead", {"number": number, "read": False})
    assert (box / "cur" / (name + ":2,")).exists() and client.ok("mail.unread")["unread"] == 20
    client.tick()
    assert client.pushed == [], "its own renames are not news"


def test_mark_read_keeps_other_flags_and_follows_an_outside_move(client, box):
    name = sample.unique_name(1)
    os.rename(box / "new" / name, box / "cur" / (name + ":2,Fa"))
    result = client.ok("mail.markRead", {"number": 2})
    assert result["unread"] is False
    assert (box / "cur" / (name + ":2,FSa")).exists()


def test_watcher_pushes_new_mail_once_and_changes(client, box):
    client.tick()
    client.pushed.clear()
    sample.deliver(str(box), "1800000000.M1P1.other", b"From: New <n@x>\nSubject: Fresh\n\nhi\n")
    client.tick()
    client.tick()
    news = [p for p in client.pushed if p[0] == "mail.new"]
    assert len(news) == 1
    assert news[0][1]["count"] == 1 and news[0][1]["total"] == 31 and news[0][1]["unread"] == 21
    assert news[0][1]["messages"][0]["subject"] == "Fresh" and news[0][1]["messages"][0]["number"] == 31
    assert client.ok("mail.list", {"count": 1})["messages"][0]["subject"] == "Fresh"

    client.pushed.clear()
    os.remove(box / "cur" / (sample.unique_name(0) + ":2,S"))
    old = box / "new" / sample.unique_name(1)
    os.rename(old, box / "cur" / (sample.unique_name(1) + ":2,S"))
    client.tick()
    assert client.pushed[-1] == ("mail.changed", {"folder": "", "total": 30, "unread": 20})
    answer, error = client.ask("mail.fetch", {"number": 1})
    assert answer == "mail.error" and error["error"] == "Message 1 is no longer in the Maildir."


def settle(client):
    """Ticks until the service asks for nothing more (bounded), returning its last answer."""
    for _ in range(50):
        wait = client.tick()
        if wait != 0:
            return wait
    raise AssertionError("the service stayed busy")


def readable(client):
    return bool(select.select([client.dispatcher.watched()], [], [], 0)[0])


def test_the_watch_wakes_the_service_for_each_kind_of_change(client, box, monkeypatch):
    # Changes are not as recent as the clock's granularity here.
    monkeypatch.setattr(folder_module, "RACY_NS", 0)
    assert client.dispatcher.watched() is not None
    wait = settle(client)
    # Nothing changed and the indexes are saved: only the watch or a request wakes it.
    assert wait is None and not readable(client)
    changes = [
        ("delivered", lambda: sample.deliver(str(box), "1800000000.M1P1.other", b"Subject: Fresh\n\nhi\n"),
         "mail.new"),
        ("flagged", lambda: os.rename(box / "new" / sample.unique_name(1),
                                      box / "cur" / (sample.unique_name(1) + ":2,S")), "mail.changed"),
        ("folder made", lambda: sample.make_maildir(str(box / ".Later"), 1), "mail.folders"),
        ("in the new folder", lambda: sample.deliver(str(box / ".Later"), "1800000001.M2P2.other",
                                                     b"Subject: Later\n\nhi\n"), "mail.changed"),
    ]
    for what, change, push in changes:
        client.pushed.clear()
        change()
        assert readable(client), what
        wait = settle(client)
        assert push in [name for name, _ in client.pushed], (what, client.pushed)
        # The new index is saved within the save interval, then nothing is waited for.
        assert wait is None or 0 < wait <= service.SAVE_SECONDS, (what, wait)
        assert not readable(client), what


def test_without_a_watch_the_service_polls(box, tmp_path, monkeypatch):
    monkeypatch.setattr(watch, "_LIBC", None)
    client = Client(box, tmp_path / "data")
    client.ok("mail.open")
    assert client.dispatcher.watched() is None
    assert settle(client) == service.POLL_SECONDS
    sample.deliver(str(box), "1800000000.M1P1.other", b"Subject: Fresh\n\nhi\n")
    settle(client)
    assert [name for name, _ in client.pushed].count("mail.new") == 1


def test_fetch_after_an_outside_rename_finds_the_file(client, box):
    name = sample.unique_name(4)
    os.rename(box / "new" / name, box / "cur" / (name + ":2,S"))
    result = client.ok("mail.fetch", {"number": 5})
    assert result["headers"]["subject"].endswith("(#4)") and result["unread"] is False


def test_find_by_message_id(client, box):
    assert client.ok("mail.find", {"messageId": "<%d.6@pavo-sample>" % (sample.BASE_TIME + 6)}) == {"number": 7}
    assert client.ok("mail.find", {"messageId": "<broken7@example.org>"}) == {"number": 8}
    assert client.ok("mail.find", {"messageId": "<nobody@x>"}) == {"number": None}
    sample.deliver(str(box), "1900000000.dup", sample.message_bytes(3))
    client.tick()
    assert client.ok("mail.find", {"messageId": "<%d.3@pavo-sample>" % (sample.BASE_TIME + 3)}) == {"number": 4}


def test_drafts_are_saved_with_one_line_headers(client, box):
    result = client.ok("mail.saveDraft", {"to": "a@example.org", "subject": "Hi\r\nBcc: evil@example.org",
                                          "body": "Line one\nLine two"})
    path = box / result["draft"]
    assert result["draft"].startswith(".Drafts/cur/") and result["draft"].endswith(":2,DS")
    text = path.read_text()
    assert "Subject: Hi Bcc: evil@example.org\n" in text and "\nBcc:" not in text
    assert "Line one\nLine two" in text
    assert (box / ".Drafts" / "maildirfolder").exists()
    assert client.ok("mail.unread")["total"] == 30, "drafts are not in the inbox"


@pytest.mark.parametrize("name, request_text, error", [
    ("mail.nothing", "{}", "Unknown request: mail.nothing."),
    ("mail.list", "not json", "The request is not JSON."),
    ("mail.list", "[1]", "The request must be a JSON object."),
    ("mail.fetch", "{}", "number is missing."),
    ("mail.fetch", '{"number": "3"}', "number must be a whole number of 0 or more."),
    ("mail.fetch", '{"number": -1}', "number must be a whole number of 0 or more."),
    ("mail.fetch", '{"number": true}', "number must be a whole number of 0 or more."),
    ("mail.fetch", '{"number": 999}', "Message 999 is no longer in the Maildir."),
    ("mail.markRead", '{"number": 1, "read": "yes"}', "read must be true or false."),
    ("mail.find", '{"messageId": ""}', "messageId must be a non-empty text."),
    ("mail.saveDraft", '{"to": 5}', "to must be a text."),
    ("prober.report", "{}", "The profiler has not been started."),
])
def test_bad_requests_are_answered_with_errors(client, name, request_text, error):
    answer, result = client.dispatcher.answer(name, request_text)
    assert answer == "mail.error"
    assert json.loads(result) == {"request": name, "error": error}


def test_empty_request_text_is_an_empty_object(client):
    answer, result = client.dispatcher.answer("mail.unread", "")
    assert answer == "mail.unread" and json.loads(result)["total"] == 30


def test_prober_reports_the_top_lines_by_time(client):
    assert client.ok("prober.start") == {"running": True}
    for _ in range(3):
        client.ok("mail.list")
    report = client.ok("prober.report")
    assert report["by"] == "time" and report["running"] is True
    assert 0 < len(report["top"]) <= 20
    assert all(set(row) == {"location", "time", "memory"} for row in report["top"])
    assert client.ok("prober.stop") == {"running": False}


class Outbox:
    def __init__(self):
        self.messages = []

    def put_message(self, number, first, second):
        self.messages.append((second, first, number))


@pytest.mark.parametrize("a, b, n, expected", [
    (b"ping", b"x", 41, (b"pong", b"x", 42)),
    (b"other", b"{}", 3, (b"other", b"{}", 3)),
    (b"mailbox", b"y", 4, (b"mailbox", b"y", 4)),
])
def test_startup_keeps_the_echo_for_other_messages(client, a, b, n, expected):
    outbox = Outbox()
    startup._reply(outbox, [struct.pack("<I", n), b + b"\0", a + b"\0"], False, client.dispatcher)
    assert outbox.messages == [expected]


@pytest.mark.parametrize("b_part, a_part, b, a", [
    (b"x\0", b"echo\0", b"x", b"echo"),
    (b"cut\0off\0", b"ping\0tail", b"cut", b"pong"),
    (b"no end", b"other", b"no end", b"other"),
    (b"\0", b"\0\0", b"", b""),
    (b"z" * (1 << 20) + b"\0", b"echo\0", b"z" * (1 << 20), b"echo"),
])
def test_startup_takes_each_text_up_to_its_first_nul(client, b_part, a_part, b, a):
    outbox = Outbox()
    startup._reply(outbox, [struct.pack("<I", 5), b_part, a_part], False, client.dispatcher)
    assert outbox.messages == [(a, b, 6 if a == b"pong" else 5)]


def test_startup_routes_mail_requests_with_their_id(client):
    outbox = Outbox()
    startup._reply(outbox, [struct.pack("<I", 9), b"{}\0", b"mail.unread\0"], False, client.dispatcher)
    (a, b, n), = outbox.messages
    assert (a, n) == (b"mail.unread", 9) and json.loads(b) == {"unread": 20, "total": 30}
