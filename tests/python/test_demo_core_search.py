"""The demo Core's full-text index: the query syntax, what queries must and must not find across
folders and mailboxes, the index kept in step with changes on disk and with Pavo's own, a kill
at any point leaving what a fresh build gives, and a damaged file built again."""

import os
import random
import signal
import sqlite3
import subprocess
import sys
import time
from pathlib import Path

import pytest

CODE = Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"
sys.path.insert(0, str(CODE))

from demo_core_client import Client  # noqa: E402
from quorax.mail import sample, search, searchindex  # noqa: E402
from quorax.mail.query import QueryError, address_token, parse  # noqa: E402
from quorax.mail.searchindex import SearchIndex  # noqa: E402

DAY = 86400
T0 = 1700000000  # 2023-11-14


def message(sender, to, subject, body, when, cc="", attachment=None, html=False):
    headers = ["From: " + sender, "To: " + to, "Subject: " + subject,
               "Date: " + time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(when))]
    if cc:
        headers.append("Cc: " + cc)
    if attachment:
        return ("\n".join(headers) + '\nContent-Type: multipart/mixed; boundary="b"\n\n--b\n'
                "Content-Type: text/plain; charset=utf-8\n\n%s\n--b\nContent-Type: application/pdf\n"
                'Content-Disposition: attachment; filename="%s"\nContent-Transfer-Encoding: base64\n\n'
                "JVBERi0xLjQK\n--b--\n" % (body, attachment)).encode()
    kind = "html" if html else "plain"
    return ("\n".join(headers) + "\nContent-Type: text/%s; charset=utf-8\n\n%s\n" % (kind, body)).encode()


# name: (folder, flags, bytes)
MESSAGES = {
    "ticket": ("", "", message("Ada Lovelace <ada@example.org>", "Pavo User <me@example.org>",
                               "Ticket #4242 is open", "The engine needs a review.", T0)),
    "other-ticket": ("", "S", message("Bob <bob@example.net>", "me@example.org", "Ticket #14242 closed",
                                      "Closing 14242 and 42420.", T0 + DAY)),
    "cafe": ("", "F", message("Émilie du Châtelet <emilie@example.fr>", "me@example.org", "Déjà vu au Café",
                              "Rendez-vous au café à midi.", T0 + 2 * DAY, cc="Grace <grace@example.com>")),
    "html": ("Archive", "S", message("Grace Hopper <grace@example.com>", "me@example.org", "Compiler notes",
                                     "<p>The <b>quick</b> brown fox</p><script>hidden words</script>",
                                     T0 + 3 * DAY, html=True)),
    "report": ("Work.Reports", "", message("Alan Turing <alan@example.co.uk>", "me@example.org",
                                           "Quarterly report", "Brown quick fox, and the numbers.",
                                           T0 + 4 * DAY, attachment="budget-2024.pdf")),
    "old": ("Archive", "S", message("Ada Lovelace <ada@example.org>", "bob@example.net", "Notes on the engine",
                                    "An old letter about the engine.", T0 - 400 * DAY)),
}


def write(root, name, folder, flags, data):
    directory = root / ("." + folder if folder else "")
    for subdir in ("cur", "new", "tmp"):
        (directory / subdir).mkdir(parents=True, exist_ok=True)
    target = directory / ("cur/%s:2,%s" % (name, flags) if flags else "new/" + name)
    target.write_bytes(data)
    return target


@pytest.fixture
def box(tmp_path):
    root = tmp_path / "Maildir"
    for name, (folder, flags, data) in MESSAGES.items():
        write(root, name, folder, flags, data)
    return root


@pytest.fixture
def index(box, tmp_path):
    index = SearchIndex(str(tmp_path / "data"))
    index.watch(str(box))
    assert index.settle()
    yield index
    index.close()


def found(index, text, **options):
    return {row["base"] for row in index.search(text, 100, **options)["rows"]}


@pytest.mark.parametrize("text, match, filters", [
    ("engine", '"engine"', {}),
    ("Engine Review", '"Engine" AND "Review"', {}),
    ('"quick brown"', '"quick brown"', {}),
    ('from:ada subject:"the engine"', '{sender} : "ada" AND {subject} : "the engine"', {}),
    ("to:me@example.org", '{recipients cc} : "%s"' % address_token("me@example.org"), {}),
    ("cc:grace", '{cc} : "grace"', {}),
    ("attachment:budget", '{attachments} : "budget"', {}),
    ("has:attachment is:unread", "", {"attached": True, "seen": False}),
    ("is:flagged is:read", "", {"flagged": True, "seen": True}),
    ("is:starred", "", {"flagged": True}),
    ("folder:Archive notes", '"notes"', {"folders": ["Archive"]}),
    ('folder:"Work/Reports"', "", {"folders": ["Work/Reports"]}),
    ("re: lunch", '"re" AND "lunch"', {}),
    ('say "x" OR NEAR(a b) {body}', '"say" AND "x" AND "OR" AND "NEAR(a" AND "b)" AND "{body}"', {}),
    ('a"b', '"a""b"', {}),
    ("   ", "", {}),
    ("--- ...", "", {}),
])
def test_the_parser_turns_text_into_quoted_terms_and_filters(text, match, filters):
    query = parse(text)
    assert query.match() == match
    for name, value in filters.items():
        assert getattr(query, name) == value, name


@pytest.mark.parametrize("text, fields", [
    ("engine review", False), ('"a phrase"', False), ("re: lunch", False), ("from:ada", True),
    ("subject:x", True), ("is:unread", True), ("has:attachment", True), ("folder:Archive", True),
    ("after:2024", True), ("is:nonsense", False),
])
def test_a_field_or_a_filter_makes_the_search_look_everywhere(text, fields):
    assert parse(text).has_fields == fields


@pytest.mark.parametrize("text, prefix, match", [
    ("eng", True, '"eng"*'),
    ("engine ", False, '"engine"'),
    ("e", False, '"e"'),
    ('"quick bro', True, '"quick bro"*'),
    ('"quick bro"', False, '"quick bro"'),
    ("from:ada@exa", True, '{sender} : "%s"*' % address_token("ada@exa")),
    ("subject:not", True, '{subject} : "not"*'),
])
def test_while_typing_the_last_word_is_a_prefix(text, prefix, match):
    query = parse(text, typing=True)
    assert query.prefix == prefix and query.match() == match
    assert not parse(text).prefix


@pytest.mark.parametrize("text, after, before", [
    ("after:2023-11-15", "2023-11-15", None),
    ("before:2023-11", None, "2023-11-01"),
    ("after:2023 before:2024/01/02", "2023-01-01", "2024-01-02"),
])
def test_dates_are_local_midnights(text, after, before):
    import datetime

    def midnight(day):
        return day and int(datetime.datetime.strptime(day, "%Y-%m-%d").timestamp())
    query = parse(text)
    assert (query.after, query.before) == (midnight(after), midnight(before))


@pytest.mark.parametrize("text", ["before:yesterday", "after:2023-13-01", "after:2023-02-30"])
def test_a_date_that_is_not_one_is_refused(text):
    with pytest.raises(QueryError):
        parse(text)


@pytest.mark.parametrize("text, must, must_not", [
    ("4242", {"ticket"}, {"other-ticket"}),
    ("14242", {"other-ticket"}, {"ticket"}),
    ("4242", set(), {"other-ticket"}),
    ("ENGINE", {"ticket", "old"}, {"report"}),
    ("cafe", {"cafe"}, set()),
    ("DÉJÀ", {"cafe"}, set()),
    ("chatelet", {"cafe"}, set()),
    ('"quick brown"', {"html"}, {"report"}),
    ('"brown quick"', {"report"}, {"html"}),
    ("quick brown", {"html", "report"}, set()),
    ("hidden", set(), {"html"}),
    ("from:ada", {"ticket", "old"}, {"other-ticket"}),
    ("from:ada@example.org", {"ticket", "old"}, set()),
    ("from:example.org", {"ticket", "old"}, {"report", "cafe"}),
    ("from:grace", {"html"}, {"cafe"}),
    ("to:grace", {"cafe"}, {"html"}),
    ("cc:grace@example.com", {"cafe"}, set()),
    ("to:bob@example.net", {"old"}, {"other-ticket"}),
    ("subject:engine", {"old"}, {"ticket"}),
    ("body:engine", {"ticket", "old"}, set()),
    ("attachment:budget", {"report"}, set()),
    ("2024", {"report"}, set()),
    ("has:attachment", {"report"}, {"ticket", "html"}),
    ("is:unread", {"ticket", "cafe", "report"}, {"other-ticket", "html", "old"}),
    ("is:flagged", {"cafe"}, {"ticket"}),
    ("is:read engine", {"old"}, {"ticket"}),
    ("folder:archive", {"html", "old"}, {"ticket"}),
    ("folder:inbox ticket", {"ticket", "other-ticket"}, set()),
    ("folder:work/reports", {"report"}, set()),
    ("folder:nowhere", set(), {"report"}),
    ("after:2023-11-17", {"html", "report"}, {"cafe"}),
    ("before:2023-11-15 engine", {"ticket", "old"}, set()),
    ("after:2023-11-15 before:2023-11-17", {"other-ticket", "cafe"}, {"ticket", "html"}),
    ("zzzzqx", set(), {"ticket"}),
])
def test_queries_find_what_they_must_and_nothing_they_must_not(index, text, must, must_not):
    result = found(index, text)
    assert must <= result, text
    assert not (must_not & result), text
    if must:
        assert result == must, text


def test_results_are_newest_first_with_their_folder_and_a_count(index):
    answer = index.search("engine OR", 100)
    assert answer["rows"] == [] and answer["count"] == 0, "OR is a word, not an operator"
    answer = index.search("the", 2)
    assert answer["count"] == 4 and answer["complete"]
    assert [row["base"] for row in answer["rows"]] == ["report", "html"]
    assert [row["folder"] for row in answer["rows"]] == ["Work.Reports", "Archive"]
    assert [row["base"] for row in index.search("the", 2, offset=2)["rows"]] == ["ticket", "old"]
    assert [row["time"] for row in index.search("engine", 10)["rows"]] == [T0, T0 - 400 * DAY]


@pytest.mark.parametrize("text, options, most, count, limited", [
    ("the", {}, 3, 4, False),
    ("the", {"typing": True}, 3, 3, True),
    ("th", {"typing": True}, 3, 3, True),
    ("the", {"typing": True}, 4, 4, False),
    ("the", {"typing": True, "scope": "inbox"}, 3, 1, False),
    ("is:read the", {"typing": True}, 1, 1, True),
    ("is:read the", {"typing": True}, 2, 2, False),
    ("is:read the", {}, 1, 2, False),
    ("th", {"typing": True, "exact_count": True}, 3, 4, False),
])
def test_while_typing_matches_are_counted_up_to_a_limit(index, box, monkeypatch, text, options, most, count, limited):
    monkeypatch.setattr(searchindex, "TYPING_COUNT", most)
    if options.get("scope") == "inbox":
        options = dict(options, scope=(str(box), ""))
    answer = index.search(text, 2, **options)
    assert (answer["count"], answer["countLimited"]) == (count, limited)
    assert len(answer["rows"]) == min(count + limited, 2), "the rows do not wait for the count"
    exact = index.search(text, 100, **dict(options, exact_count=True))
    assert [row["base"] for row in answer["rows"]] == [row["base"] for row in exact["rows"]][:2]
    if not limited:
        later = index.search(text, 2, offset=1, **options)
        assert later["count"] == count and later["rows"] == exact["rows"][1:3]


def test_scope_one_folder_or_all(index, box):
    assert found(index, "engine", scope=(str(box), "")) == {"ticket"}
    assert found(index, "engine", scope=(str(box), "Archive")) == {"old"}
    assert found(index, "engine") == {"ticket", "old"}
    assert found(index, "folder:archive engine", scope=(str(box), "")) == {"old"}, "a folder named wins"


def test_every_watched_mailbox_is_searched(index, tmp_path):
    other = tmp_path / "Account" / "Maildir"
    sample.create(str(other))
    write(other, "theirs", "Sent", "S", message("me@example.org", "Ada <ada@example.org>", "Engine plans",
                                                "Plans for the engine.", T0 + 5 * DAY))
    index.watch(str(other), "Work account")
    assert index.settle()
    rows = index.search("engine", 10)["rows"]
    assert [(row["base"], row["label"], row["folder"]) for row in rows][0] == ("theirs", "Work account", "Sent")
    assert found(index, "to:ada") == {"theirs"}
    index.unwatch(str(other))
    assert found(index, "engine") == {"ticket", "old"}


# A folder is compared with the index through a dict of its names, or (a large one) as it is read.
COMPARED = pytest.mark.parametrize("compare_limit", [searchindex.COMPARE_LIMIT, 0], ids=["at once", "as read"])


@COMPARED
def test_changes_on_disk_are_followed(index, box, monkeypatch, compare_limit):
    monkeypatch.setattr(searchindex, "COMPARE_LIMIT", compare_limit)
    # Another program marks read, flags, moves, deletes and delivers.
    (box / "new" / "ticket").rename(box / "cur" / "ticket:2,FS")
    os.makedirs(box / ".Trash" / "cur")
    os.makedirs(box / ".Trash" / "new")
    (box / ".Archive" / "cur" / "old:2,S").rename(box / ".Trash" / "cur" / "old:2,S")
    os.remove(box / ".Work.Reports" / "new" / "report")
    write(box, "fresh", "", "", message("Zoe <zoe@example.org>", "me@example.org", "Fresh engine", "New.",
                                        T0 + 9 * DAY))
    assert index.settle()
    assert found(index, "is:flagged engine") == {"ticket"}
    assert found(index, "is:unread engine") == {"fresh"}
    assert found(index, "folder:trash") == {"old"} and found(index, "folder:archive") == {"html"}
    assert found(index, "budget") == set() and found(index, "quick") == {"html"}
    with sqlite3.connect(index.path) as connection:
        assert connection.execute("SELECT count(*) FROM texts").fetchone()[0] == 6
        # A message moved keeps its row: no second copy of its words.
        assert connection.execute("SELECT count(*) FROM messages WHERE base = 'old'").fetchone()[0] == 1
    # A folder deleted takes its messages along.
    for path in sorted((box / ".Trash").rglob("*"), reverse=True):
        path.rmdir() if path.is_dir() else path.unlink()
    (box / ".Trash").rmdir()
    assert index.settle()
    assert found(index, "engine") == {"ticket", "fresh"}


def test_a_change_on_disk_wakes_the_index_with_nothing_to_nudge_it(index, box):
    # Its thread sleeps on a watch of the Maildirs, with no poll to fall back on.
    assert index.changes.fileno() is not None
    write(box, "pushed", "Later", "", message("Zoe <zoe@example.org>", "me@example.org", "Pushed engine", "New.",
                                              T0 + 9 * DAY))
    deadline = time.monotonic() + 20
    while found(index, "pushed") != {"pushed"}:
        assert time.monotonic() < deadline, "the new folder's message never reached the index"
        time.sleep(0.05)


def test_pavos_own_marks_and_moves_are_in_the_index_at_once(box, tmp_path):
    client = Client(box, tmp_path / "data")
    client.ok("mail.open")
    index = client.dispatcher.service.search_index
    assert index.settle()
    try:
        inbox = {m["subject"]: m["number"] for m in client.ok("mail.list")["messages"]}
        number = inbox["Ticket #4242 is open"]
        client.ok("mail.markRead", {"number": number})
        assert [m["subject"] for m in client.ok("mail.search", {"query": "is:unread ticket"})["messages"]] == []
        client.ok("mail.move", {"number": number, "to": "Archive"})
        answer = client.ok("mail.search", {"query": "folder:archive engine"})
        assert [(m["subject"], m["folderName"]) for m in answer["messages"]] == [
            ("Ticket #4242 is open", "Archive"), ("Notes on the engine", "Archive")]
        assert answer["scope"] == "all" and answer["count"] == 2
        assert all(m["number"] is not None for m in answer["messages"])
        # Words alone keep to the folder shown.
        assert client.ok("mail.search", {"query": "engine"})["messages"] == []
        assert len(client.ok("mail.search", {"query": "engine", "scope": "all"})["messages"]) == 2
        error = client.ask("mail.search", {"query": "before:soon"})[1]["error"]
        assert "not a date" in error
    finally:
        client.dispatcher.stop()


def rows_of(data):
    """What the index holds, without the ids' tie-breaking bits: comparable across builds."""
    with sqlite3.connect(search.index_file(str(data))) as connection:
        folders = dict(connection.execute("SELECT id, name FROM folders"))
        rows = sorted((folders[folder], base, info, bits, message >> search.TIME_SHIFT)
                      for message, folder, base, info, bits in connection.execute(
                          "SELECT id, folder, base, info, bits FROM messages"))
        texts = connection.execute("SELECT count(*) FROM texts").fetchone()[0]
    return rows, texts


def answers(data, root):
    index = SearchIndex(str(data))
    index.watch(str(root))
    try:
        assert index.settle()
        return {text: sorted(row["base"] for row in index.search(text, 500)["rows"])
                for text in ("thanks", "thursday", "grace", "from:hedy", '"quick answer"', "is:unread",
                             "has:attachment", "report")}
    finally:
        index.close()


INDEXER = """
import sys
sys.path.insert(0, %r)
from quorax.mail import searchindex
from quorax.mail.searchindex import SearchIndex
searchindex.COMPARE_LIMIT = int(sys.argv[3])
index = SearchIndex(sys.argv[1])
index.watch(sys.argv[2])
index.settle(600)
print("settled", flush=True)
"""


def indexer(data, root, compare_limit=searchindex.COMPARE_LIMIT):
    return subprocess.Popen([sys.executable, "-c", INDEXER % str(CODE), str(data), str(root), str(compare_limit)],
                            stdout=subprocess.PIPE)


def run_killed(data, root, delay):
    process = indexer(data, root)
    time.sleep(delay)
    process.send_signal(signal.SIGKILL)
    process.wait()


def fresh_build(tmp_path, root):
    data = tmp_path / "fresh"
    answers(data, root)
    return data


def churn(root, rng, step):
    """What a sync does to a Maildir: new copies renamed in from tmp/, flags renamed, deletes."""
    new, cur = (sorted(os.listdir(root / subdir)) for subdir in ("new", "cur"))
    for name in rng.sample(new, min(5, len(new))):
        os.rename(root / "new" / name, root / "cur" / (name + ":2,S"))
    for name in rng.sample(cur, min(3, len(cur))):
        if os.path.exists(root / "cur" / name):
            os.remove(root / "cur" / name)
    for i in range(5):
        sample.deliver(str(root), "1800%06d.M%d.sync" % (step, i), sample.message_bytes(step * 10 + i))


def test_a_kill_during_indexing_leaves_what_a_fresh_build_gives(tmp_path):
    root = tmp_path / "Maildir"
    sample.make_maildir(str(root), 4000)
    data = tmp_path / "killed"
    rng = random.Random(4)
    held = []
    delay = 0.3
    # Kills at random points, later ones as long as none has yet come in the middle of the work.
    while len(held) < 6 or not any(0 < count < 4000 for count in held):
        assert len(held) < 16, "never killed while indexing: %s" % held
        run_killed(data, root, rng.uniform(delay, delay * 1.5))
        # Whatever the kill left opens as a sound index.
        search.connect(search.index_file(str(data))).close()
        held.append(len(rows_of(data)[0]))
        delay *= 1.3 if held[-1] == 0 else 1.0
    assert answers(data, root) == answers(fresh_build(tmp_path, root), root)
    assert rows_of(data) == rows_of(tmp_path / "fresh")


@COMPARED
def test_a_kill_during_a_sync_leaves_what_a_fresh_build_gives(tmp_path, compare_limit):
    root = tmp_path / "Maildir"
    sample.make_maildir(str(root), 600)
    data = tmp_path / "killed"
    answers(data, root)
    rng = random.Random(5)
    for step in range(6):
        process = indexer(data, root, compare_limit)
        time.sleep(rng.uniform(0.05, 0.3))
        churn(root, rng, step)
        time.sleep(rng.uniform(0.0, 0.3))
        process.send_signal(signal.SIGKILL)
        process.wait()
    assert answers(data, root) == answers(fresh_build(tmp_path, root), root)
    assert rows_of(data) == rows_of(tmp_path / "fresh")


@pytest.mark.parametrize("damage", ["garbage pages", "truncated", "old format", "not a database"])
def test_a_damaged_index_is_built_again_and_says_partial_meanwhile(tmp_path, damage):
    root = tmp_path / "Maildir"
    sample.make_maildir(str(root), 3000)
    data = tmp_path / "data"
    expected = answers(data, root)
    path = search.index_file(str(data))
    size = os.path.getsize(path)
    if damage == "garbage pages":
        with open(path, "r+b") as stream:
            for offset in range(4096 * 2, size, 4096 * 3):
                stream.seek(offset)
                stream.write(os.urandom(4096))
    elif damage == "truncated":
        os.truncate(path, size // 3)
    elif damage == "old format":
        with sqlite3.connect(path) as connection:
            connection.execute("UPDATE meta SET value = '0' WHERE key = 'format'")
    else:
        with open(path, "wb") as stream:
            stream.write(b"not sqlite at all" * 100)
    index = SearchIndex(str(data))
    index.watch(str(root))
    try:
        deadline = time.monotonic() + 10
        while index.generation == 0 and time.monotonic() < deadline:
            time.sleep(0.001)
        answer = index.search("thanks", 500)
        assert not answer["complete"], "a search during the rebuild says it is partial"
        assert len(answer["rows"]) < len(expected["thanks"])
        assert index.settle()
        assert sorted(row["base"] for row in index.search("thanks", 500)["rows"]) == expected["thanks"]
    finally:
        index.close()
    assert answers(data, root) == expected
