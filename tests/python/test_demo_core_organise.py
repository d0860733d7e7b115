"""The demo Core's requests for organising mail on a local Maildir: the list by date, sender or
subject and as conversations, stars, moving several messages (and back), deleting for good in
Trash, the person's own folders made, renamed and deleted, and the settings."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from quorax.mail import sample  # noqa: E402


def mail(sender, subject, date=None, own=None, replying=None):
    lines = ["From: %s <%s@example.org>" % (sender, sender.lower()), "Subject: " + subject]
    if date:
        lines.append("Date: " + date)
    if own:
        lines.append("Message-ID: <%s@example.org>" % own)
    if replying:
        lines.append("In-Reply-To: <%s@example.org>" % replying)
        lines.append("References: <%s@example.org>" % replying)
    return ("\n".join(lines) + "\n\nText.\n").encode()


# Arrival order (the names' times) unlike the dates written in the messages.
ARRIVALS = [
    ("1700000100.a", mail("Carol", "Oldest by date", "Mon, 01 Jan 2001 10:00:00 +0000", "one")),
    ("1700000200.b", mail("alice", "Newest by date", "Fri, 01 Jan 2021 10:00:00 +0000", "two")),
    ("1700000300.c", mail("Bob", "Re: Oldest by date", "Tue, 02 Jan 2001 10:00:00 +0000", "three", "one")),
    ("1700000400.d", mail("Dave", "No date at all")),
]


@pytest.fixture
def box(tmp_path):
    root = tmp_path / "Maildir"
    sample.create(str(root))
    for name, data in ARRIVALS:
        sample.deliver(str(root), name, data)
    return root


def subjects(page):
    return [row["subject"] for row in page["messages"]]


def test_the_list_follows_the_dates_and_sorts_by_sender_and_subject(client):
    by_date = client.ok("mail.list", {})
    # Without a Date header, the time the name gives (2023) sorts between 2021 and 2001.
    assert subjects(by_date) == ["No date at all", "Newest by date", "Re: Oldest by date", "Oldest by date"]
    assert by_date["complete"] is True and by_date["rows"] == 4
    assert subjects(client.ok("mail.list", {"sort": "sender"})) == [
        "Newest by date", "Re: Oldest by date", "Oldest by date", "No date at all"]
    # A reply sorts with its original; equal subjects newest first.
    assert subjects(client.ok("mail.list", {"sort": "subject"})) == [
        "Newest by date", "No date at all", "Re: Oldest by date", "Oldest by date"]
    assert subjects(client.ok("mail.list", {"reverse": True, "count": 2})) == ["Oldest by date", "Re: Oldest by date"]
    assert subjects(client.ok("mail.list", {"offset": 1, "count": 2})) == ["Newest by date", "Re: Oldest by date"]
    answer, error = client.ask("mail.list", {"sort": "size"})
    assert answer == "mail.error" and "sort must be one of" in error["error"]


def test_conversations_are_one_row_with_their_count_and_unread_state(client, box):
    page = client.ok("mail.list", {"conversations": True})
    assert page["rows"] == 3 and page["total"] == 4
    thread = next(row for row in page["messages"] if row.get("count"))
    assert thread["subject"] == "Re: Oldest by date" and thread["count"] == 2
    assert thread["unread"] is True and thread["unreadCount"] == 2
    oldest = next(row["number"] for row in client.ok("mail.list", {})["messages"] if row["subject"] == "Oldest by date")
    assert thread["numbers"][0] == oldest
    client.ok("mail.markRead", {"numbers": thread["numbers"]})
    again = next(row for row in client.ok("mail.list", {"conversations": True})["messages"] if row.get("count"))
    assert again["unread"] is False and again["unreadCount"] == 0


def test_a_star_is_the_F_flag_and_the_flagged_view_spans_folders(client, box):
    rows = client.ok("mail.list", {})["messages"]
    first, second = rows[0]["number"], rows[1]["number"]
    assert client.ok("mail.flag", {"number": first, "flagged": True})["numbers"] == [first]
    moved = client.ok("mail.move", {"number": second, "to": "Archive"})["moved"][0][1]
    client.ok("mail.flag", {"folder": "Archive", "number": moved, "flagged": True})
    assert sorted(os.listdir(box / "cur"))[-1].endswith(":2,F")
    assert os.listdir(box / ".Archive" / "cur")[0].endswith(":2,F")
    flagged = client.ok("mail.flagged", {})
    assert [(row["folder"], row["subject"]) for row in flagged["messages"]] == [
        ("", "No date at all"), ("Archive", "Newest by date")]
    client.ok("mail.flag", {"number": first, "flagged": False})
    assert client.ok("mail.list", {})["messages"][0]["flagged"] is False
    assert client.ok("mail.flagged", {})["total"] == 1


def test_several_move_at_once_and_move_back_by_the_numbers_given(client, box):
    numbers = [row["number"] for row in client.ok("mail.list", {})["messages"][:3]]
    moved = client.ok("mail.move", {"numbers": numbers, "to": "Trash"})
    assert [pair[0] for pair in moved["moved"]] == numbers
    assert len(os.listdir(box / ".Trash" / "new")) == 3 and len(os.listdir(box / "new")) == 1
    assert {entry["id"]: entry["total"] for entry in moved["folders"]} == {"": 1, "Trash": 3}
    back = client.ok("mail.move", {"folder": "Trash", "numbers": [pair[1] for pair in moved["moved"]], "to": ""})
    assert len(back["moved"]) == 3 and len(os.listdir(box / "new")) == 4
    assert os.listdir(box / ".Trash" / "new") == []
    # A number no longer there is left out; none left is an error.
    home = back["moved"][0][1]
    again = client.ok("mail.move", {"numbers": [home, 999], "to": "Archive"})
    assert again["numbers"] == [home]
    answer, error = client.ask("mail.move", {"numbers": [999], "to": "Archive"})
    assert answer == "mail.error" and "no longer in the Maildir" in error["error"]


def test_trash_deletes_for_good_and_empties(client, box):
    numbers = [row["number"] for row in client.ok("mail.list", {})["messages"]]
    trashed = [pair[1] for pair in client.ok("mail.move", {"numbers": numbers[:3], "to": "Trash"})["moved"]]
    deleted = client.ok("mail.deletePermanently", {"folder": "Trash", "number": trashed[0]})
    assert deleted["number"] == trashed[0] and len(os.listdir(box / ".Trash" / "new")) == 2
    emptied = client.ok("mail.emptyTrash")
    assert emptied["removed"] == 2 and os.listdir(box / ".Trash" / "new") == []
    assert emptied["folders"] == [{"id": "Trash", "total": 0, "unread": 0}]
    assert len(os.listdir(box / "new")) == 1


def test_folders_of_ones_own_are_made_renamed_and_deleted(client, box):
    made = client.ok("mail.createFolder", {"name": "Work"})
    assert made["folder"] == "Work" and (box / ".Work" / "cur").is_dir() and (box / ".Work" / "maildirfolder").exists()
    client.ok("mail.createFolder", {"name": "Work/Reports"})
    number = client.ok("mail.list", {})["messages"][0]["number"]
    client.ok("mail.move", {"number": number, "to": "Work.Reports"})
    renamed = client.ok("mail.renameFolder", {"folder": "Work", "name": "Projects"})
    assert {entry["id"] for entry in renamed["folders"]} >= {"Projects", "Projects.Reports"}
    assert not (box / ".Work").exists() and len(os.listdir(box / ".Projects.Reports" / "new")) == 1
    answer, error = client.ask("mail.deleteFolder", {"folder": "Projects"})
    assert answer == "mail.error" and "holds other folders" in error["error"]
    client.ok("mail.deleteFolder", {"folder": "Projects.Reports"})
    assert not (box / ".Projects.Reports").exists()
    assert len(os.listdir(box / ".Trash" / "new")) == 1, "its message went to Trash, not away"
    for request, text in [
            (("mail.createFolder", {"name": "Projects"}), "already"),
            (("mail.createFolder", {"name": "Trash"}), "own folders"),
            (("mail.createFolder", {"name": "a.b"}), "dots"),
            (("mail.createFolder", {"name": " / "}), "Type a name"),
            (("mail.renameFolder", {"folder": "Trash", "name": "Old"}), "own folders"),
            (("mail.deleteFolder", {"folder": ""}), "own folders")]:
        answer, error = client.ask(*request)
        assert answer == "mail.error" and text in error["error"], (request, error)


def test_settings_are_kept_in_the_data_directory_and_checked(client, box, tmp_path):
    from demo_core_client import Client
    defaults = client.ok("mail.settings")
    assert defaults["markRead"] == "now" and defaults["conversations"] is True and defaults["saved"] is True
    saved = client.ok("mail.saveSettings", {"markRead": "delay", "markReadDelay": 5, "conversations": False,
                                            "lastMailbox": "abc", "lastFolder": "Archive"})
    assert saved["markRead"] == "delay" and saved["remoteContent"] == "ask"
    again = Client(box, tmp_path / "data").ok("mail.settings")
    assert (again["markRead"], again["markReadDelay"], again["conversations"], again["lastFolder"]) == (
        "delay", 5, False, "Archive")
    for changes, text in [({"markRead": "soon"}, "markRead cannot be"), ({"markReadDelay": 0}, "markReadDelay"),
                          ({"markReadDelay": True}, "markReadDelay"), ({"conversations": "yes"}, "conversations"),
                          ({"sampleMailbox": "gone"}, "sampleMailbox"), ({"colour": "red"}, "no setting colour")]:
        answer, error = client.ask("mail.saveSettings", changes)
        assert answer == "mail.error" and text in error["error"], (changes, error)
    assert client.ok("mail.settings")["markRead"] == "delay", "a refused change changes nothing"
    (tmp_path / "data" / "settings.json").write_text("{not json")
    assert Client(box, tmp_path / "data").ok("mail.settings")["markRead"] == "now"


def test_a_large_folder_comes_as_it_arrived_then_by_date_and_too_large_one_by_date_only(client, monkeypatch):
    from quorax.mail import folder as folder_module, service
    monkeypatch.setattr(service, "FACTS_AT_ONCE", 2)
    first = client.ok("mail.list", {"sort": "subject", "conversations": True})
    # Not read yet: as the messages came (the names' order), each a row of its own.
    assert first["complete"] is False and first["sort"] == "arrival" and first["rows"] == 4
    assert subjects(first) == ["No date at all", "Re: Oldest by date", "Newest by date", "Oldest by date"]
    while client.tick() == 0:
        pass
    assert ("mail.changed", {"folder": "", "id": "", "total": 4, "unread": 4, "order": True}) in client.pushed
    dated = client.ok("mail.list", {"conversations": True})
    assert dated["complete"] is True and dated["conversations"] is True and dated["rows"] == 3
    monkeypatch.setattr(folder_module, "FACTS_LIMIT", 3)
    large = client.ok("mail.list", {"sort": "sender", "conversations": True})
    assert (large["sort"], large["conversations"], large["rows"]) == ("date", False, 4)
    assert subjects(large) == ["No date at all", "Newest by date", "Re: Oldest by date", "Oldest by date"]
