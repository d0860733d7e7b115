"""The demo Core's folders, moves, search, drafts saved in place, attachments written to files,
and requests answered while a large message is read, through its protocol on real Maildirs."""

import base64
import json
import os
import sys
import threading
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from demo_core_client import Client  # noqa: E402
from quorax.mail import sample  # noqa: E402
from quorax.mail.searchindex import SearchIndex  # noqa: E402

ATTACHED = (b"From: Ann <ann@example.org>\nSubject: Files\nContent-Type: multipart/mixed; boundary=m\n\n"
            b"--m\nContent-Type: text/plain\n\nSee the files.\n"
            b"--m\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\"../../evil.pdf\"\n"
            b"Content-Transfer-Encoding: base64\n\n" + base64.encodebytes(b"%PDF-1.4 data") + b"--m--\n")


@pytest.fixture
def box(tmp_path):
    root = tmp_path / "Maildir"
    sample.make_maildir(str(root), 12)
    sample.make_maildir(str(root / ".Work.Reports"), 2)
    (root / ".Work.Reports" / "maildirfolder").touch()
    return root


def counts(client):
    return {f["id"]: (f["total"], f["unread"], f["exists"]) for f in client.ok("mail.folders")["folders"]}


def test_folders_are_listed_with_counts_role_folders_first(client):
    listed = client.ok("mail.folders")["folders"]
    assert [(f["id"], f["name"], f["role"]) for f in listed] == [
        ("", "Inbox", "inbox"), ("Drafts", "Drafts", "drafts"), ("Sent", "Sent", "sent"),
        ("Archive", "Archive", "archive"), ("Trash", "Trash", "trash"), ("Work.Reports", "Work/Reports", "")]
    assert counts(client)[""] == (12, 8, True) and counts(client)["Work.Reports"] == (2, 1, True)
    assert counts(client)["Trash"] == (0, 0, False)
    page = client.ok("mail.list", {"folder": "Work.Reports"})
    assert [m["number"] for m in page["messages"]] == [2, 1]
    assert client.ok("mail.list", {"folder": "Trash"})["messages"] == []


@pytest.mark.parametrize("folder", ["../outside", ".hidden", "a/b", "", "x..y"])
def test_folder_names_cannot_leave_the_maildir(client, folder):
    answer, result = client.ask("mail.move", {"number": 1, "to": folder})
    assert answer == "mail.error"
    root = client.dispatcher.service.root
    assert not any(name.startswith(("..", ".outside")) for name in os.listdir(root))
    assert not os.path.exists(os.path.join(os.path.dirname(root), "outside"))


@pytest.mark.parametrize("to, role", [("Trash", "trash"), ("Archive", "archive")])
def test_delete_and_archive_move_the_file_by_rename(client, box, to, role):
    name = sample.unique_name(10)
    source = box / "new" / name
    inode = source.stat().st_ino
    moved = client.ok("mail.move", {"number": 11, "to": to})
    assert moved["to"] == to
    target = box / ("." + to) / "new" / name
    assert not source.exists() and target.stat().st_ino == inode, "renamed, not copied"
    assert (box / ("." + to) / "maildirfolder").exists()
    assert counts(client)[""] == (11, 7, True) and counts(client)[to] == (1, 1, True)
    assert [m["number"] for m in client.ok("mail.list", {"folder": to})["messages"]] == [1]
    client.dispatcher.tick()
    assert [p for p in client.pushed if p[0] == "mail.changed"] == [], "its own moves are not news"
    back = client.ok("mail.move", {"folder": to, "number": 1, "to": ""})
    assert back["to"] == "" and source.exists()


def test_move_never_overwrites(client, box):
    name = sample.unique_name(0) + ":2,S"
    (box / ".Trash" / "cur").mkdir(parents=True)
    (box / ".Trash" / "new").mkdir()
    (box / ".Trash" / "cur" / name).write_bytes(b"Subject: other\n\nkeep me\n")
    answer, result = client.ask("mail.move", {"number": 1, "to": "Trash"})
    assert answer == "mail.error"
    assert (box / ".Trash" / "cur" / name).read_bytes() == b"Subject: other\n\nkeep me\n"
    assert (box / "cur" / name).exists()


def test_search_finds_subject_sender_and_body_newest_first(client, box):
    sample.deliver(str(box), "1800000000.M1.s", b"From: Zoe Quill <zoe@example.org>\nSubject: Budget 2027\n\n"
                   b"The numbers for the harbour project.\n")
    sample.deliver(str(box), "1800000100.M1.s", b"From: Max <max@example.org>\nSubject: Lunch\n\n"
                   b"Harbour restaurant at noon?\n")
    client.dispatcher.tick()
    assert client.dispatcher.service.search_index.settle()
    for query, subjects in [("harbour", ["Lunch", "Budget 2027"]), ("HARBOUR project", ["Budget 2027"]),
                            ("zoe@example", ["Budget 2027"]), ("quill budget", ["Budget 2027"]),
                            ("nothing-like-this", [])]:
        result = client.ok("mail.search", {"query": query})
        assert result["complete"] and result["total"] == 14
        assert [m["subject"] for m in result["messages"]] == subjects, query
    client.ok("mail.move", {"number": 14, "to": "Trash"})
    assert [m["subject"] for m in client.ok("mail.search", {"query": "harbour"})["messages"]] == ["Budget 2027"]


def test_search_index_stops_at_the_limit_and_skips_removed(tmp_path):
    root = tmp_path / "Maildir"
    sample.create(str(root))
    for number in range(1, 101):
        sample.deliver(str(root), "%d.M%d.t" % (1700000000 + number, number), (
            "Subject: message %d %s\nDate: Tue, 14 Nov 2023 %02d:%02d:00 +0000\n\nText.\n" % (
                number, "even" if number % 2 == 0 else "odd", number // 60, number % 60)).encode())
    index = SearchIndex(str(tmp_path / "data"))
    try:
        index.watch(str(root))
        assert index.settle()
        subjects = [row["base"] for row in index.search("even", 3)["rows"]]
        assert subjects == ["%d.M%d.t" % (1700000000 + n, n) for n in (100, 98, 96)]
        assert index.search("even", 3)["count"] == 50
        os.remove(root / "new" / "1700000098.M98.t")
        assert index.settle()
        assert [row["base"] for row in index.search("message even", 3)["rows"]] == [
            "%d.M%d.t" % (1700000000 + n, n) for n in (100, 96, 94)]
        assert index.search("  ", 3)["rows"] == [] and index.search("\0", 3)["rows"] == []
    finally:
        index.close()


def test_a_draft_saved_twice_is_one_file_replaced_in_place(client, box):
    first = client.ok("mail.saveDraft", {"to": "a@example.org", "subject": "Plan", "body": "v1"})
    drafts = box / ".Drafts" / "cur"
    assert os.listdir(drafts) == [first["draft"].split("/")[-1]]
    second = client.ok("mail.saveDraft", {"draft": first["id"], "subject": "Plan", "body": "v2"})
    assert second["id"] == first["id"] and second["draft"] == first["draft"]
    assert os.listdir(drafts) == [first["draft"].split("/")[-1]]
    assert "v2" in (box / second["draft"]).read_text()
    assert os.listdir(box / ".Drafts" / "tmp") == []
    assert counts(client)["Drafts"][0] == 1
    opened = client.ok("mail.fetch", {"folder": "Drafts", "number": 1})
    assert opened["draftId"] == first["id"] and opened["body"].strip() == "v2"
    answer, error = client.ask("mail.saveDraft", {"draft": "../../x", "body": "x"})
    assert answer == "mail.error"


def test_draft_text_with_lone_surrogates_and_long_headers(client, box):
    subject = "word " * 400 + "x" * 1500
    result = client.ok("mail.saveDraft", {"to": "a@example.org", "subject": subject, "body": "caf\udce9 ok"})
    data = (box / result["draft"]).read_bytes()
    assert max(len(line) for line in data.split(b"\n")) <= 998
    fetched = client.ok("mail.fetch", {"folder": "Drafts", "number": 1})
    assert fetched["headers"]["subject"] == " ".join(subject.split())
    assert fetched["body"].strip() == "caf\ufffd ok"


def test_draft_attachments_are_kept_over_saves(client, box, tmp_path):
    paper = tmp_path / "paper.txt"
    paper.write_text("attached words")
    first = client.ok("mail.saveDraft", {"subject": "With file", "body": "b", "attach": [str(paper)]})
    second = client.ok("mail.saveDraft", {"draft": first["id"], "subject": "With file", "body": "b2"})
    fetched = client.ok("mail.fetch", {"folder": "Drafts", "number": 1})
    assert [row["name"] for row in fetched["attachments"]] == ["paper.txt"]
    assert second["id"] == first["id"]
    answer, error = client.ask("mail.saveDraft", {"body": "b", "attach": [str(tmp_path / "missing")]})
    assert answer == "mail.error" and "cannot be attached" in error["error"]


def test_files_to_attach_are_sized_or_refused_with_the_reason(client, box, tmp_path):
    paper = tmp_path / "paper.txt"
    paper.write_text("attached words")
    os.mkfifo(tmp_path / "pipe")
    big = tmp_path / "big.iso"
    with open(big, "wb") as stream:
        stream.truncate(50 * 1024 * 1024 + 1)
    asked = [str(paper), str(tmp_path / "missing"), str(tmp_path), str(tmp_path / "pipe"), str(big)]
    rows = client.ok("mail.fileInfo", {"paths": asked})["files"]
    assert [row["path"] for row in rows] == asked
    assert rows[0] == {"path": str(paper), "name": "paper.txt", "size": 14}
    assert "No such file" in rows[1]["error"] and "size" not in rows[1]
    assert rows[2]["error"].endswith("cannot be attached: it is not a file.")
    assert rows[3]["error"].endswith("cannot be attached: it is not a file.")
    assert rows[4]["error"] == "big.iso is larger than 50 MB and cannot be attached."
    # A pipe given to the draft is refused too, where reading it would never end.
    answer, error = client.ask("mail.saveDraft", {"body": "b", "attach": [str(tmp_path / "pipe")]})
    assert answer == "mail.error" and error["error"].endswith("it is not a file.")
    for wrong in ({"paths": "x"}, {"paths": ["relative.txt"]}, {"paths": [5]}):
        assert client.ask("mail.fileInfo", wrong)[0] == "mail.error"


def test_attachments_open_in_a_private_folder_and_save_where_chosen(client, box, tmp_path):
    sample.deliver(str(box), "1800000000.M1.att", ATTACHED)
    client.dispatcher.tick()
    message = client.ok("mail.fetch", {"number": 13})
    (row,) = message["attachments"]
    assert row["name"] == "evil.pdf" and row["type"] == "application/pdf"
    opened = client.ok("mail.attachment", {"number": 13, "part": row["part"], "action": "open"})
    path = Path(opened["path"])
    assert path.parent.parent == tmp_path / "data" / "Attachments" and path.name == "evil.pdf" == opened["name"]
    assert path.read_bytes() == b"%PDF-1.4 data" and path.stat().st_mode & 0o777 == 0o600
    target = tmp_path / "chosen.pdf"
    saved = client.ok("mail.attachment", {"number": 13, "part": row["part"], "action": "save", "path": str(target)})
    assert saved["size"] == 13 and target.read_bytes() == b"%PDF-1.4 data"
    for request in ({"number": 13, "part": 99, "action": "open"}, {"number": 13, "part": 0, "action": "open"},
                    {"number": 13, "part": row["part"], "action": "save", "path": "relative.pdf"},
                    {"number": 13, "part": row["part"], "action": "run"}):
        assert client.ask("mail.attachment", request)[0] == "mail.error", request


def test_remote_content_senders_are_remembered(client, box, tmp_path):
    assert client.ok("mail.fetch", {"number": 1})["remoteAllowed"] is False
    sender = client.ok("mail.fetch", {"number": 1})["headers"]["fromAddress"]
    local, _, domain = sender.partition("@")
    client.ok("mail.allowRemote", {"address": local + "@" + domain.upper()})
    assert client.ok("mail.fetch", {"number": 1})["remoteAllowed"] is True
    again = Client(box, tmp_path / "data")
    again.ok("mail.open")
    assert again.ok("mail.fetch", {"number": 1})["remoteAllowed"] is True


def test_other_requests_are_answered_while_a_large_fetch_runs(client, box):
    blob = base64.encodebytes(os.urandom(12 * 1024 * 1024))
    sample.deliver(str(box), "1800000000.M1.big", b"Subject: Big\nContent-Type: multipart/mixed; boundary=b\n\n"
                   b"--b\nContent-Type: text/plain\n\nbig one\n--b\nContent-Type: application/octet-stream\n"
                   b"Content-Transfer-Encoding: base64\n\n" + blob + b"--b--\n")
    client.dispatcher.tick()
    replies = []
    done = threading.Event()

    def reply(name, result):
        replies.append(name)
        if name == "mail.fetch":
            done.set()
    client.dispatcher.dispatch("mail.fetch", json.dumps({"number": 13}), reply)
    client.dispatcher.dispatch("mail.unread", "{}", reply)
    assert replies[0] == "mail.unread", "answered on the Core's thread before the fetch is done"
    assert done.wait(30)
    client.dispatcher.stop()
