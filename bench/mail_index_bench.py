"""The demo Core on a 50,000-message Maildir: time to the first page of the list, and the memory
of its message index per message with fixhash tables against the same index in plain dicts.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/mail_index_bench.py [messages]

Figures, all from one run on one generated Maildir:
- open: scanning new/ and cur/ and building the index (the Core does this on "mail.open");
- first page: "mail.list" of 50 messages once the index exists (goal: under 1 s);
- index bytes per message (memory allocated while the index is built, tracemalloc) with the
  fixhash tables against two dict forms: the index as plain Python code would hold it, keyed
  by the texts (goal: fixhash at most 0.7 of it), and dicts holding exactly the fixhash
  tables' 64-bit keys and values (shown for comparison; these dicts share one number object
  between their three tables, which leaves fixhash's 56-byte record handle less to win).
"""
import json
import os
import shutil
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "demo" / "core" / "Code"))

from quorax.mail import maildir, render, sample  # noqa: E402
from quorax.mail.index import DictTables, FixhashTables, MailIndex  # noqa: E402
from quorax.dispatcher import Dispatcher  # noqa: E402
from quorax.mail.service import MailService  # noqa: E402

FIRST_PAGE_GOAL_S = 1.0
MEMORY_GOAL = 0.7


def build_index(tables, files, ids):
    index = MailIndex(tables)
    for (subdir, name), message_id in zip(files, ids):
        number = index.add(subdir, name)
        index.add_id(message_id, number, lambda holder: ids[holder - 1])
    return index


def build_text_dicts(files, ids):
    """The index as plain dicts keyed by the texts: number -> (name, flags), base -> number,
    Message-ID -> number. Each text is its own object, as when it is read from the file."""
    positions, bases, by_id = {}, {}, {}
    for number, ((subdir, name), message_id) in enumerate(zip(files, ids), 1):
        positions[number] = (subdir + "/" + name, maildir.flags_of(subdir, name))
        bases[maildir.split_name(name)[0]] = number
        by_id.setdefault(message_id.encode().decode(), number)
    return positions, bases, by_id


def traced(build):
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    kept = build()
    grown = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    return kept, grown


def main(count):
    root = Path(tempfile.mkdtemp(prefix="pavo-mail-bench-"))
    try:
        box = root / "Maildir"
        started = time.perf_counter()
        sample.make_maildir(str(box), count)
        print("Generated %d messages in %.1f s" % (count, time.perf_counter() - started))

        dispatcher = Dispatcher(MailService(str(box), str(root), str(root), lambda *push: None))
        started = time.perf_counter()
        name, state = dispatcher.answer("mail.open", "{}")
        opened = time.perf_counter() - started
        assert json.loads(state)["total"] == count, state
        started = time.perf_counter()
        name, page = dispatcher.answer("mail.list", '{"count": 50}')
        first_page = time.perf_counter() - started
        assert len(json.loads(page)["messages"]) == 50, page
        print("open (scan + index): %.3f s; first page once indexed: %.3f s (goal < %.1f s: %s); "
              "both: %.3f s" % (opened, first_page, FIRST_PAGE_GOAL_S,
                                "met" if first_page < FIRST_PAGE_GOAL_S else "MISSED", opened + first_page))

        files = sorted(maildir.scan(str(box)), key=lambda entry: entry[1])
        ids = [render.message_id_of(render.read_head(os.path.join(box, subdir, name))) for subdir, name in files]
        fixhash_index, fixhash_bytes = traced(lambda: build_index(FixhashTables(), files, ids))
        dict_index, dict_bytes = traced(lambda: build_index(DictTables(), files, ids))
        text_dicts, text_bytes = traced(lambda: build_text_dicts(files, ids))
        assert len(fixhash_index) == len(dict_index) == len(text_dicts[0]) == count
        ratio = fixhash_bytes / text_bytes
        print("index bytes/message: fixhash %.1f, text-keyed dicts %.1f, dicts of the same numbers %.1f" % (
            fixhash_bytes / count, text_bytes / count, dict_bytes / count))
        print("ratio fixhash / text-keyed dicts: %.2f (goal <= %.1f: %s); fixhash / dicts of the same numbers: %.2f"
              % (ratio, MEMORY_GOAL, "met" if ratio <= MEMORY_GOAL else "MISSED", fixhash_bytes / dict_bytes))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 50000)
