"""Mail written by an attacker, through the demo Core's protocol on a real Maildir: attachment
names that climb out of folders, files that would run when opened, headers of megabytes, a
forged sender of a remembered address; and the Core's own files private whatever the umask."""

import base64
import os
import stat
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from demo_core_client import Client  # noqa: E402
from quorax import private  # noqa: E402
from quorax.mail import files, remote, sample  # noqa: E402


@pytest.fixture
def box(tmp_path):
    root = tmp_path / "Maildir"
    sample.make_maildir(str(root), 1)
    return root


def deliver(box, client, data):
    """Delivers a message and returns its number once the Core has seen it."""
    sample.deliver(str(box), "1800000000.M%d.x" % time.monotonic_ns(), data)
    client.tick()
    return max(message["number"] for message in client.ok("mail.list", {"count": 50})["messages"])


def with_file(name, content_type="application/octet-stream", data=b"payload", disposition="attachment"):
    return (b"From: Mallory <mallory@example.org>\nSubject: A file\nContent-Type: multipart/mixed; boundary=m\n\n"
            b"--m\nContent-Type: text/plain\n\nSee the file.\n--m\nContent-Type: " + content_type.encode() +
            b"\nContent-Disposition: " + disposition.encode() + b"; filename*=utf-8''" + name.encode() +
            b"\nContent-Transfer-Encoding: base64\n\n" + base64.encodebytes(data) + b"--m--\n")


# (the name in the mail, percent-encoded; the safe name)
NAMES = [
    ("../../../../tmp/x.txt", "x.txt"),
    ("/abs/path.txt", "path.txt"),
    ("~/.config/autostart/pavo-update.desktop", "pavo-update.desktop"),
    ("..%5C..%5Cwindows%5Cwin.ini", "win.ini"),
    ("..", "attachment.bin"),
    (".bashrc", "bashrc"),
    ("~x", "x"),
    ("report%E2%80%AEfdp.exe", "reportfdp.exe"),
    ("a%0D%0Ab%07.txt", "a b.txt"),
    ("dir/", "attachment.bin"),
    ("a%3Ab%2Ac%3F.txt", "a_b_c_.txt"),
    ("x" * 300 + ".pdf", "x" * 196 + ".pdf"),
]


@pytest.mark.parametrize("given, safe", NAMES, ids=[name for name, _ in NAMES])
def test_attachment_names_are_safe_base_names_in_the_list_the_copy_and_the_answer(box, tmp_path, given, safe):
    client = Client(box, tmp_path / "data")
    client.ok("mail.open")
    number = deliver(box, client, with_file(given))
    (row,) = client.ok("mail.fetch", {"number": number})["attachments"]
    assert row["name"] == safe
    opened = client.ok("mail.attachment", {"number": number, "part": row["part"], "action": "open",
                                           "confirmed": True})
    path = Path(opened["path"])
    assert opened["name"] == safe and path.name == safe
    assert path.parent.parent == tmp_path / "data" / "Attachments" and path.read_bytes() == b"payload"
    assert sorted(entry.name for entry in tmp_path.iterdir()) == ["Maildir", "data"]


RUNNING = [
    ("a desktop entry by name", "update.desktop", "text/plain", b"[Desktop Entry]\nExec=sh\n", "a desktop entry"),
    ("a script by name", "install.sh", "text/plain", b"echo hi\n", "a shell script"),
    ("a Java archive", "tool.jar", "application/octet-stream", b"PK\x03\x04", "an archive of code"),
    ("a program by type", "readme", "application/x-executable", b"data", "a program"),
    ("an ELF program named as text", "notes.txt", "text/plain", b"\x7fELF\x02\x01", "a program"),
    ("a script named as text", "notes.txt", "text/plain", b"#!/bin/sh\nrm -rf ~\n", "a script"),
    ("a desktop entry named as text", "notes.txt", "text/plain", b"[Desktop Entry]\nExec=x", "a desktop entry"),
]


@pytest.mark.parametrize("name, data", [(case[0], case[1:]) for case in RUNNING], ids=[case[0] for case in RUNNING])
def test_a_file_that_would_run_is_not_written_for_opening_until_the_person_says_yes(box, tmp_path, name, data):
    filename, content_type, content, kind = data
    client = Client(box, tmp_path / "data")
    client.ok("mail.open")
    number = deliver(box, client, with_file(filename, content_type, content))
    (row,) = client.ok("mail.fetch", {"number": number})["attachments"]
    where = {"number": number, "part": row["part"], "action": "open"}
    asked = client.ok("mail.attachment", where)
    assert asked == {"path": None, "name": filename, "runs": kind}
    assert not list((tmp_path / "data").glob("Attachments/*/*"))
    for not_yes in ("yes", 1, None):
        assert client.ok("mail.attachment", dict(where, confirmed=not_yes))["path"] is None
    opened = client.ok("mail.attachment", dict(where, confirmed=True))
    assert Path(opened["path"]).read_bytes() == content and opened["runs"] == kind
    assert os.stat(opened["path"]).st_mode & 0o111 == 0, "never executable"


def test_plain_documents_open_without_a_question(box, tmp_path):
    client = Client(box, tmp_path / "data")
    client.ok("mail.open")
    for filename, content_type in (("paper.pdf", "application/pdf"), ("notes.txt", "text/plain"),
                                   ("photo.jpg", "image/jpeg")):
        number = deliver(box, client, with_file(filename, content_type, b"plain content"))
        (row,) = client.ok("mail.fetch", {"number": number})["attachments"]
        opened = client.ok("mail.attachment", {"number": number, "part": row["part"], "action": "open"})
        assert opened["runs"] is None and Path(opened["path"]).read_bytes() == b"plain content"


def test_megabyte_headers_are_cut_where_they_are_read(box, tmp_path):
    client = Client(box, tmp_path / "data")
    client.ok("mail.open")
    huge = "S" * (5 * 1024 * 1024)
    number = deliver(box, client, ("From: %s <ann@example.org>\nTo: %s\nSubject: %s\n\nBody.\n"
                                   % ("N" * 20000, ", ".join("u%d@example.org" % i for i in range(5000)),
                                      huge)).encode())
    started = time.monotonic()
    headers = client.ok("mail.fetch", {"number": number})["headers"]
    listed = client.ok("mail.list", {"count": 50})["messages"]
    assert time.monotonic() - started < 5
    row = next(message for message in listed if message["number"] == number)
    for text in (headers["subject"], row["subject"], headers["fromName"], row["fromName"], headers["to"]):
        assert 1000 < len(text) <= 4001 and text.endswith("…"), len(text)
    assert headers["fromAddress"] == "ann@example.org"


# (From, Sender or None, allowed after ann@example.org was remembered)
SENDERS = [
    ("Ann <ann@example.org>", None, True),
    ("Ann <ann@EXAMPLE.Org>", None, True),
    ("Ann <ANN@Example.ORG>", None, False),
    ("Ann <ann@example.org>, Mallory <mallory@example.net>", None, False),
    ("Mallory <mallory@example.net>, Ann <ann@example.org>", None, False),
    ("Ann <ann@example.org>", "Mallory <mallory@example.net>", False),
    ("Ann <ann@example.org>", "Ann <ann@Example.org>", True),
    ("Ann <ann@example.org>", "a@example.org, b@example.org", False),
    ("undisclosed:;", None, False),
]


def test_remote_content_is_allowed_only_for_the_one_sender_remembered(box, tmp_path):
    client = Client(box, tmp_path / "data")
    client.ok("mail.open")
    client.ok("mail.allowRemote", {"address": "ann@example.org"})
    for sender_line, sender, allowed in SENDERS:
        head = "From: %s\n" % sender_line + ("Sender: %s\n" % sender if sender else "")
        number = deliver(box, client, (head + "Subject: Remote\nContent-Type: text/html\n\n<img src=x>\n").encode())
        assert client.ok("mail.fetch", {"number": number})["remoteAllowed"] is allowed, (sender_line, sender)


def test_an_address_compares_by_its_exact_local_part_and_its_domain_in_any_case():
    assert remote.address_key("Ann@Example.ORG") == "Ann@example.org"
    assert remote.address_key("a@b@Host") == "a@b@host"
    assert remote.sole_sender([{"name": "", "address": ""}], []) is None


def modes(root):
    found = {}
    for directory, folders, names in os.walk(root):
        for path in [directory] + [os.path.join(directory, name) for name in names]:
            found[os.path.relpath(path, root)] = stat.S_IMODE(os.lstat(path).st_mode)
    return found


def test_the_cores_files_are_private_whatever_the_umask_and_old_ones_are_tightened(box, tmp_path):
    data = tmp_path / "data"
    old = os.umask(0o002)
    try:
        # As an earlier version left it: open folders and files.
        (data / "Accounts" / "a1" / "Maildir" / "cur").mkdir(parents=True, mode=0o775)
        (data / "Accounts" / "accounts.json").write_text("[]")
        (data / "Accounts" / "a1" / "Maildir" / "cur" / "1.x:2,S").write_text("Subject: old\n\n")
        (data / "python-debug.log").write_text("")
        os.chmod(data, 0o755)
        os.symlink("/etc/passwd", data / "link")
        client = Client(box, data)
        client.ok("mail.open")
        assert private.tighten(data) > 0
        client.ok("mail.allowRemote", {"address": "ann@example.org"})
        number = deliver(box, client, with_file("paper.pdf", "application/pdf"))
        (row,) = client.ok("mail.fetch", {"number": number})["attachments"]
        client.ok("mail.attachment", {"number": number, "part": row["part"], "action": "open"})
        saved = client.ok("mail.saveDraft", {"to": "a@example.org", "subject": "Draft", "body": "text"})
    finally:
        os.umask(old)
    found = modes(data)
    assert found.pop("link") == 0o777 and stat.S_IMODE(os.stat("/etc/passwd").st_mode) == 0o644
    opened = {path: mode for path, mode in found.items() if mode & 0o077}
    assert opened == {}, opened
    assert "remote-content-senders.json" in found and any(path.startswith("Attachments/") for path in found)
    assert stat.S_IMODE(os.stat(box / saved["draft"]).st_mode) == 0o600
    assert private.tighten(data) == 0


def test_tightening_leaves_the_owners_bits_and_reads_open_folders_only(tmp_path):
    (tmp_path / "open" / "deep").mkdir(parents=True)
    (tmp_path / "closed").mkdir(mode=0o700)
    script = tmp_path / "open" / "deep" / "run"
    script.write_text("")
    script.chmod(0o755)
    kept = tmp_path / "closed" / "left"
    kept.write_text("")
    kept.chmod(0o644)
    (tmp_path / "open").chmod(0o755)
    private.tighten(tmp_path)
    assert stat.S_IMODE(script.stat().st_mode) == 0o700
    assert stat.S_IMODE((tmp_path / "open" / "deep").stat().st_mode) == 0o700
    # A private folder was made private with its contents (or by this version): not read again.
    assert stat.S_IMODE(kept.stat().st_mode) == 0o644


def test_safe_names_keep_a_bounded_length_in_bytes():
    name = files.safe_name("\u00e9" * 300 + ".txt", "text/plain")
    assert name.endswith(".txt") and len(name.encode("utf-8")) <= files.NAME_LIMIT
