"""The demo Core's conversations: which messages make one, from References, In-Reply-To and,
for a reply naming neither, the subject."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from quorax.mail import threads  # noqa: E402


def message(key, time, own="", named=(), subject="Topic"):
    return (key, time, own, list(named), subject)


CASES = [
    pytest.param([message(1, 10, "<a@x>"), message(2, 20, "<b@x>", ["<a@x>"], "Re: Topic"),
                  message(3, 30, "<c@x>", ["<a@x>", "<b@x>"], "Re: Topic")], [[1, 2, 3]], id="a chain by References"),
    pytest.param([message(2, 20, "<b@x>", ["<a@x>"], "Re: Topic"), message(1, 10, "<a@x>")], [[1, 2]],
                 id="the original first, whatever order they come in"),
    pytest.param([message(1, 10, "<b@x>", ["<root@x>"], "Re: Lost"), message(2, 20, "<c@x>", ["<root@x>"], "Re: Lost")],
                 [[1, 2]], id="two replies to an original never received"),
    pytest.param([message(1, 10, "<a@x>", subject="Lunch"), message(2, 20, "<b@x>", subject="Re: Lunch"),
                  message(3, 30, "<c@x>", subject="RE: re: lunch")], [[1, 2, 3]],
                 id="a reply naming no ID joins by its subject"),
    pytest.param([message(1, 10, "<a@x>", subject="Weekly digest"), message(2, 20, "<b@x>", subject="Weekly digest")],
                 [[1], [2]], id="the same subject without a reply prefix stays apart"),
    pytest.param([message(1, 10, "<a@x>", subject="Re: Nothing before")], [[1]], id="a reply with no original"),
    pytest.param([message(1, 10, "<a@x>", subject="Lunch"), message(2, 20, "<b@x>", ["<zzz@x>"], "Re: Lunch")],
                 [[1], [2]], id="named IDs win over the subject"),
    pytest.param([message(1, 10, "<a@x>", ["<b@x>"]), message(2, 20, "<b@x>", ["<a@x>"])], [[1, 2]],
                 id="a loop of references"),
    pytest.param([message(1, 10, "<a@x>"), message(2, 20, "<a@x>"), message(3, 30, "<c@x>", ["<a@x>"], "Re: Topic")],
                 [[1, 2, 3]], id="a Message-ID twice (a copy)"),
    pytest.param([message(1, 10, "<a@x>", subject="Plans"), message(2, 20, "<b@x>", subject="Other"),
                  message(3, 30, "<c@x>", ["<a@x>"], "Re: Plans"), message(4, 40, "<d@x>", ["<b@x>"], "Re: Other")],
                 [[1, 3], [2, 4]], id="two conversations interleaved"),
    pytest.param([message(1, 10, "<a@x>", subject="Report"), message(2, 20, "<b@x>", subject="Report"),
                  message(3, 30, "<c@x>", subject="Re: Report")], [[1], [2, 3]],
                 id="by subject, the latest earlier one"),
    pytest.param([message(1, 10, subject="Re:"), message(2, 20, subject="Re:")], [[1], [2]],
                 id="an empty subject joins nothing"),
    pytest.param([message(1, 10, "<a@x>", subject="[team] Release"),
                  message(2, 20, "<b@x>", subject="Re: [team] Release"),
                  message(3, 30, "<c@x>", subject="AW: Release")], [[1, 2, 3]],
                 id="list tags and other languages' prefixes"),
]


@pytest.mark.parametrize("messages, groups", CASES)
def test_conversations(messages, groups):
    assert sorted(threads.conversations(messages)) == groups


@pytest.mark.parametrize("subject, base, reply", [
    ("Re: Re: Lunch", "lunch", True),
    ("Fwd: Re:  The   plan", "the plan", False),
    ("Re[2]: Numbers", "numbers", True),
    ("Return of the report", "return of the report", False),
    ("Sv: Möte", "möte", True),
    ("", "", False),
])
def test_base_subject(subject, base, reply):
    assert threads.base_subject(subject) == base
    assert threads.is_reply(subject) is reply


def test_message_ids_are_read_from_folded_headers():
    assert threads.message_ids("<a@x>\n <b@x> junk <c@x") == ["<a@x>", "<b@x>"]
