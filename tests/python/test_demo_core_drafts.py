"""The demo Core's drafts as the composer's autosave uses them: saved again and again in place
(one file, the text read back exactly as typed), a save that fails leaving the last one whole,
the record of open composers that a Core started after a crash reads back, drafts kept in their
own Maildir while another is shown, discarding, and the hold on uploads while typing."""

import email
import email.policy
import errno
import json
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from demo_core_client import Client  # noqa: E402
from quorax.mail import drafts, sample  # noqa: E402


@pytest.fixture
def box(tmp_path):
    root = tmp_path / "Maildir"
    sample.make_maildir(str(root), 3)
    return root


def draft_files(root):
    found = []
    for subdir in ("cur", "new", "tmp"):
        directory = root / ".Drafts" / subdir
        found += [subdir + "/" + name for name in os.listdir(directory)] if directory.is_dir() else []
    return found


TEXTS = [
    "",
    "one line",
    "ends with a line end\n",
    "two line ends\n\n",
    "  leading and trailing spaces  ",
    "tabs\tand\r\nWindows line ends\r\n",
    "caf\u00e9 \u0645\u0631\u062d\u0628\u0627 \U0001f600 " + "long line " * 300,
    "From the start of a line\n.\n..\n",
]


def test_autosaves_replace_one_draft_in_place_and_read_back_as_typed(client, box):
    typed = ""
    first = None
    for step, text in enumerate(TEXTS):
        typed += text
        saved = client.ok("mail.saveDraft", {"draft": first["id"] if first else "", "to": "ann@example.org",
                                             "subject": "Plan %d" % step, "body": typed, "autosave": True})
        first = first or saved
        assert saved["id"] == first["id"] and saved["draft"] == first["draft"]
        assert saved["maildir"] == str(box)
        assert draft_files(box) == [first["draft"].split("/", 1)[1]], "one file, nothing left in tmp/"
        fields = drafts.read_draft(str(box / saved["draft"]))
        assert fields["body"] == typed.replace("\r\n", "\n")
        assert fields["subject"] == "Plan %d" % step and fields["to"] == "ann@example.org"
    folders = {f["id"]: f["total"] for f in client.ok("mail.folders")["folders"]}
    assert folders["Drafts"] == 1


@pytest.mark.parametrize("failing", ["write", "fsync", "rename"])
def test_a_save_that_fails_keeps_the_last_draft_whole_and_says_why(client, box, monkeypatch, failing):
    first = client.ok("mail.saveDraft", {"subject": "Kept", "body": "saved words", "autosave": True})
    before = (box / first["draft"]).read_bytes()

    def full(*args, **kwargs):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
    if failing == "write":
        # Drafts are written through the maker of private files.
        monkeypatch.setattr(drafts.private, "open_file", lambda path, exclusive=False: full())
    else:
        monkeypatch.setattr(drafts.os, failing, full)
    answer, error = client.ask("mail.saveDraft", {"draft": first["id"], "subject": "Kept",
                                                  "body": "saved words and more", "autosave": True})
    monkeypatch.undo()
    assert answer == "mail.error"
    assert error["error"] == "The draft could not be saved: No space left on device."
    assert (box / first["draft"]).read_bytes() == before
    assert draft_files(box) == [first["draft"].split("/", 1)[1]], "no half-written copy in tmp/"


def test_the_open_composers_come_back_in_a_core_started_after_a_crash(box, tmp_path):
    data = tmp_path / "data"
    client = Client(box, data)
    client.ok("mail.open")
    paper = tmp_path / "paper.txt"
    paper.write_text("attached words")
    one = client.ok("mail.saveDraft", {"to": "a@example.org", "subject": "One", "body": "first\n",
                                       "attach": [str(paper)], "autosave": True})
    two = client.ok("mail.saveDraft", {"subject": "Two", "body": "second", "autosave": True})
    client.ok("mail.saveDraft", {"draft": one["id"], "to": "a@example.org", "subject": "One",
                                 "body": "first\nand more", "autosave": True})
    record = json.loads((data / "open-composers.json").read_text())
    assert record == {"composers": [{"maildir": str(box), "draft": one["id"]},
                                    {"maildir": str(box), "draft": two["id"]}]}
    assert [name for name in os.listdir(data) if "tmp" in name] == [], "the record is replaced whole"

    # The web process ends with the Core in it; the next page starts another Core.
    again = Client(box, data)
    again.ok("mail.open")
    recovered = again.ok("mail.recover")["composers"]
    assert [(row["draft"], row["maildir"], row["subject"], row["body"]) for row in recovered] == [
        (one["id"], str(box), "One", "first\nand more"), (two["id"], str(box), "Two", "second")]
    assert recovered[0]["to"] == "a@example.org" and recovered[0]["attachments"] == [
        {"name": "paper.txt", "size": 14}]

    # A draft gone meanwhile (sent) is not offered; composers closed are taken out.
    os.remove(drafts.draft_path(str(box), one["id"]))
    assert [row["draft"] for row in again.ok("mail.recover")["composers"]] == [two["id"]]
    listed = [{"maildir": str(box), "draft": two["id"]}]
    assert again.ok("mail.composers", {"composers": listed}) == {"composers": listed}
    again.ok("mail.composers", {"composers": []})
    assert Client(box, data).ok("mail.recover") == {"composers": []}


DAMAGED = ["", "{", '{"composers": 5}', '[1, 2]', '{"composers": [{"maildir": "/etc", "draft": "passwd"}]}',
           '{"composers": [{"maildir": "%(box)s", "draft": "../../x"}]}']


@pytest.mark.parametrize("record", DAMAGED)
def test_a_damaged_or_foreign_record_recovers_nothing(box, tmp_path, record):
    data = tmp_path / "data"
    data.mkdir()
    (data / "open-composers.json").write_text(record % {"box": box})
    client = Client(box, data)
    client.ok("mail.open")
    assert client.ok("mail.recover") == {"composers": []}


def test_a_draft_stays_in_its_own_maildir_while_another_is_shown(box, tmp_path):
    data = tmp_path / "data"
    account = data / "Accounts" / "a1" / "Maildir"
    sample.make_maildir(str(account), 1)
    client = Client(account, data)
    client.ok("mail.open")
    started = client.ok("mail.saveDraft", {"subject": "Account draft", "body": "v1", "autosave": True})
    assert started["maildir"] == str(account)
    # The person shows the local Maildir; the composer keeps saving where its draft is.
    other = Client(box, data)
    other.ok("mail.open")
    saved = other.ok("mail.saveDraft", {"draft": started["id"], "maildir": started["maildir"],
                                        "subject": "Account draft", "body": "v2", "autosave": True})
    assert saved["maildir"] == str(account) and saved["folders"] == []
    assert draft_files(box) == [] and len(draft_files(account)) == 1
    assert drafts.read_draft(drafts.draft_path(str(account), started["id"]))["body"] == "v2"
    for elsewhere in ("/etc", str(tmp_path), str(tmp_path / "data" / "Accounts" / "a1"), "relative/Maildir"):
        answer, error = other.ask("mail.saveDraft", {"draft": started["id"], "maildir": elsewhere, "body": "x"})
        assert answer == "mail.error" and error["error"] == "maildir must be a mailbox this Core shows."
        assert other.ask("mail.composers", {"composers": [{"maildir": elsewhere, "draft": started["id"]}]})[0] \
            == "mail.error"
    assert not (tmp_path / ".Drafts").exists() and not Path("/etc/.Drafts").exists()


def test_a_discarded_draft_is_removed_and_only_drafts_can_be(client, box):
    saved = client.ok("mail.saveDraft", {"subject": "Gone soon", "body": "x", "autosave": True})
    assert drafts.upload_held(saved["id"])
    removed = client.ok("mail.deleteDraft", {"draft": saved["id"]})
    assert removed["removed"] is True and removed["folders"][0]["total"] == 0
    assert draft_files(box) == [] and not drafts.upload_held(saved["id"])
    assert client.ok("mail.deleteDraft", {"draft": saved["id"]})["removed"] is False
    inbox = sorted(os.listdir(box / "cur"))
    for wrong in ("", "../cur/" + inbox[0], inbox[0], None, 5, "x:2,S"):
        answer, error = client.ask("mail.deleteDraft", {"draft": wrong})
        assert answer == "mail.error" or error["removed"] is False
    assert sorted(os.listdir(box / "cur")) == inbox


def test_uploads_wait_while_typing_and_go_on_close_or_after_a_quiet_time():
    draft = "1800000000.M1P1Q1.test"
    drafts.release_upload(draft)
    assert not drafts.upload_held(draft, now=0)
    drafts.hold_upload(draft, now=100)
    assert drafts.upload_held(draft, now=100 + drafts.UPLOAD_QUIET - 1)
    assert draft in drafts.held_uploads(now=101)
    assert not drafts.upload_held(draft, now=100 + drafts.UPLOAD_QUIET)
    # Typing without a pause: each save pushes the upload back, but not past the longest hold.
    for now in range(200, 200 + int(drafts.UPLOAD_MOST), 5):
        drafts.hold_upload(draft, now=now)
        assert drafts.upload_held(draft, now=now + 4)
    assert not drafts.upload_held(draft, now=200 + drafts.UPLOAD_MOST)
    # The next save after that upload holds again.
    drafts.hold_upload(draft, now=600)
    assert drafts.upload_held(draft, now=600 + drafts.UPLOAD_QUIET - 1)
    drafts.hold_upload(draft, now=1000)
    drafts.release_upload(draft)
    assert not drafts.upload_held(draft, now=1000) and draft not in drafts.held_uploads(now=1000)


def test_a_save_that_is_not_an_autosave_ends_the_hold(client):
    saved = client.ok("mail.saveDraft", {"body": "x", "autosave": True})
    assert drafts.upload_held(saved["id"])
    client.ok("mail.saveDraft", {"draft": saved["id"], "body": "x y"})
    assert not drafts.upload_held(saved["id"])
    assert client.ask("mail.saveDraft", {"body": "x", "autosave": "yes"})[0] == "mail.error"


def test_a_reopened_draft_comes_back_whole_though_reading_cuts_it(client, box):
    """The view cuts long bodies and headers; the composer reopening a draft must get them whole,
    or its first autosave writes the cut text over the draft."""
    body = "a line of a long letter\n" * 60000
    to = ", ".join("person%d@example.org" % i for i in range(300))
    client.ok("mail.saveDraft", {"to": to, "subject": "Long", "body": body})
    client.tick()
    listed = client.ok("mail.list", {"folder": "Drafts"})["messages"]
    message = client.ok("mail.fetch", {"folder": "Drafts", "number": listed[0]["number"]})
    assert len(message["body"]) < len(body) or len(message["headers"]["to"]) < len(to), "nothing was cut"
    assert message["draftFields"]["body"] == body
    assert message["draftFields"]["to"] == to
    assert message["draftFields"]["subject"] == "Long"


def test_a_reopened_draft_keeps_from_and_bcc_and_loses_only_the_attachments_removed(client, box, tmp_path):
    files = []
    for name in ("one.txt", "two.txt", "three.txt"):
        (tmp_path / name).write_text("file " + name)
        files.append(str(tmp_path / name))
    fields = {"from": "ann@example.org", "to": "bob@example.org", "bcc": "hidden@example.org", "subject": "Files",
              "body": "Three."}
    saved = client.ok("mail.saveDraft", dict(fields, attach=files))
    path = box / saved["draft"]
    back = drafts.read_draft(str(path))
    assert (back["from"], back["bcc"]) == ("ann@example.org", "hidden@example.org")
    assert [row["name"] for row in back["attachments"]] == ["one.txt", "two.txt", "three.txt"]
    fetched = client.ok("mail.fetch", {"folder": "Drafts", "number": client.ok(
        "mail.list", {"folder": "Drafts"})["messages"][0]["number"]})
    assert [row["name"] for row in fetched["attachments"]] == ["one.txt", "two.txt", "three.txt"]
    assert fetched["headers"]["bcc"] == "hidden@example.org"
    # What the composer reopens it with.
    assert (fetched["draftFields"]["from"], fetched["draftFields"]["bcc"]) == ("ann@example.org", "hidden@example.org")
    assert [row["name"] for row in fetched["draftFields"]["attachments"]] == ["one.txt", "two.txt", "three.txt"]

    client.ok("mail.saveDraft", dict(fields, draft=saved["id"], remove=[1]))
    assert [row["name"] for row in drafts.read_draft(str(path))["attachments"]] == ["one.txt", "three.txt"]
    # A position the draft no longer has changes nothing.
    for remove, words in (([2], "no longer in the draft"), (["0"], "remove must be a list")):
        answer, result = client.ask("mail.saveDraft", dict(fields, draft=saved["id"], remove=remove))
        assert answer == "mail.error" and words in result["error"], result
    assert len(drafts.read_draft(str(path))["attachments"]) == 2
    client.ok("mail.saveDraft", dict(fields, draft=saved["id"], remove=[0, 1]))
    assert drafts.read_draft(str(path))["attachments"] == []


ORIGINAL = (b"From: Carol <carol@example.org>\r\nTo: ann@example.org\r\nSubject: Plans: Q3\r\n"
            b"Message-ID: <plans@example.org>\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=b\r\n\r\n"
            b"--b\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n"
            b"--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=plan.pdf\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n")


@pytest.mark.parametrize("how, names, types", [
    ("inline", ["plan.pdf"], ["application/pdf"]),
    ("attachment", ["Plans_ Q3.eml"], ["message/rfc822"]),
])
def test_a_forward_carries_the_attachments_or_the_whole_message(client, box, how, names, types):
    (box / "new" / "1.plans.eml").write_bytes(ORIGINAL)
    client.tick()
    listed = client.ok("mail.list", {"folder": "", "count": 50})["messages"]
    number = next(row["number"] for row in listed if row["subject"] == "Plans: Q3")
    forward = {"folder": "", "number": number, "messageId": "<plans@example.org>", "as": how}
    saved = client.ok("mail.saveDraft", {"to": "bob@example.org", "subject": "Fwd: Plans: Q3", "body": "FYI",
                                         "forward": forward})
    assert [row["name"] for row in saved["forwarded"]] == names
    with open(box / saved["draft"], "rb") as stream:
        data = stream.read()
    message = email.message_from_bytes(data, policy=email.policy.default)
    parts = list(message.iter_attachments())
    assert [part.get_content_type() for part in parts] == types
    if how == "inline":
        assert parts[0].get_content() == b"%PDF-1.4\n"
    else:
        # A message part is never base64 (RFC 2046); its message reads back whole.
        assert parts[0]["Content-Transfer-Encoding"] in (None, "7bit", "8bit")
        inner = parts[0].get_content()
        assert inner["Message-ID"] == "<plans@example.org>" and len(list(inner.iter_attachments())) == 1
    # Saved again, the draft keeps them once; a stale number is refused.
    client.ok("mail.saveDraft", {"draft": saved["id"], "to": "bob@example.org", "subject": "Fwd", "body": "FYI",
                                 "forward": forward})
    assert [row["name"] for row in drafts.read_draft(str(box / saved["draft"]))["attachments"]] == names
    answer, result = client.ask("mail.saveDraft", {"to": "x@example.org", "subject": "s", "body": "",
                                                   "forward": dict(forward, messageId="<other@example.org>")})
    assert answer == "mail.error" and "no longer where it was" in result["error"]
