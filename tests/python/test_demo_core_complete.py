"""Completing To, Cc and Bcc from the addresses of the person's mail, through the demo Core's
protocol: senders and recipients of every folder, ranked by how often and how recently they
were seen, matched at the start of any word of the name or address; the index fills in idle
steps and then follows new mail."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from demo_core_client import Client  # noqa: E402
from quorax.mail import sample  # noqa: E402
from quorax.mail.addressbook import AddressBook  # noqa: E402

DAY = 86400
NOW = 1_800_000_000


def message(sender, to, cc=""):
    return ("From: %s\nTo: %s\n%sSubject: s\n\nText.\n" % (sender, to, "Cc: %s\n" % cc if cc else "")).encode()


@pytest.mark.parametrize("typed, expected", [
    # Seen often beats seen once; recently beats long ago at the same count.
    ("ann", ["ann@often.example", "anna@recent.example", "annie@old.example"]),
    ("AN", ["ann@often.example", "anna@recent.example", "annie@old.example"]),
    # Any word: the surname, the domain, a piece of the local part.
    ("smi", ["jo.smith@work.example"]),
    ("work", ["jo.smith@work.example"]),
    ("smith", ["jo.smith@work.example"]),
    ("nobody", []),
    ("", []),
])
def test_ranked_by_frequency_and_recency(typed, expected):
    book = AddressBook()
    for _ in range(3):
        book.add([{"name": "Ann Often", "address": "ann@often.example"}], NOW - 30 * DAY)
    book.add([{"name": "Anna Recent", "address": "anna@recent.example"}], NOW - DAY)
    book.add([{"name": "Annie Old", "address": "annie@old.example"}], NOW - 900 * DAY)
    book.add([{"name": "Jo Smith", "address": "jo.smith@work.example"}], NOW)
    assert [row["address"] for row in book.complete(typed, 8, now=NOW)] == expected


def test_the_newest_name_of_an_address_is_shown_and_case_is_one_address():
    book = AddressBook()
    book.add([{"name": "J. Smith", "address": "Jo@Example.org"}], NOW - DAY)
    book.add([{"name": "Jo Smith", "address": "jo@example.org"}], NOW)
    book.add([{"name": "Old Name", "address": "JO@EXAMPLE.ORG"}], NOW - 9 * DAY)
    assert book.complete("jo", now=NOW) == [{"name": "Jo Smith", "address": "jo@example.org"}]
    assert book.complete("old", now=NOW) == []


def test_completion_covers_every_folder_and_follows_new_mail(tmp_path):
    box = tmp_path / "Maildir"
    sample.make_maildir(str(box), 10)
    sent = box / ".Sent"
    for sub in ("cur", "new", "tmp"):
        (sent / sub).mkdir(parents=True)
    (sent / "cur" / "1.sent:2,S").write_bytes(message("Pavo User <user@example.org>", "Zoe Quill <zoe@quill.example>",
                                                      "Ada Lovelace <ada@example.org>"))
    client = Client(box, tmp_path / "data")
    client.ok("mail.open")
    while client.tick() == 0:
        pass
    found = client.ok("mail.complete", {"text": "zo"})
    assert found["complete"] and found["addresses"] == [{"name": "Zoe Quill", "address": "zoe@quill.example"}]
    # Ada sent sample mail and was copied in: she is known from both.
    assert client.ok("mail.complete", {"text": "lovelace"})["addresses"][0]["address"] == "ada@example.org"
    (box / "new" / "2.new").write_bytes(message("Quentin Blake <quentin@blake.example>", "user@example.org"))
    for _ in range(5):
        client.tick()
    assert client.ok("mail.complete", {"text": "quen"})["addresses"][0]["address"] == "quentin@blake.example"
    answer, result = client.ask("mail.complete", {"text": 5})
    assert answer == "mail.error" and "text must be a text" in result["error"]
