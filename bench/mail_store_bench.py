"""The demo Core's on-disk message index on a generated Maildir (1,000,000 messages unless told),
against the index as it was before it (fixhash tables filled by a scan on every open), in one run.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/mail_store_bench.py [messages] [rounds]

Each figure is the median of the rounds, the baseline and the new index interleaved (which of
the two goes first alternates; each starts with no other service alive and the collector run):
- open: "mail.open" with a valid index file (goal at most 0.3 s), against the baseline's scan;
- first page: "mail.list" of 50 messages right after that open (goal at most 20 ms);
- rebuild: "mail.open" with no index file (scan and index), per message against the
  baseline's open per message (goal: no slower); the save that the first idle step then runs
  is timed apart, and the ratio with it is shown too;
- index bytes per message: memory allocated while the index file is loaded as an open loads it
  (tracemalloc; the names of a large index stay in the file), with every Message-ID recorded,
  against the fixhash index built as bench/mail_index_bench.py builds it (goal at most 100).
Only the newest messages get a full generated text; the others are short, as the index never
reads them.
"""
import gc
import json
import os
import shutil
import statistics
import sys
import tempfile
import time
from functools import partial
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "demo" / "core" / "Code"))

from quorax.mail import folder as folder_module, sample, store  # noqa: E402
from quorax.mail.index import FixhashTables, MailIndex  # noqa: E402
from quorax.dispatcher import Dispatcher  # noqa: E402
from quorax.mail.service import MailService  # noqa: E402
from mail_index_bench import traced  # noqa: E402

OPEN_GOAL_S = 0.3
PAGE_GOAL_S = 0.02
BYTES_GOAL = 100
FULL_TEXTS = 2000
SHORT = b"From: a@example.org\nSubject: old\nMessage-ID: <%d@bench>\n\nold\n"


def generate(box, count):
    sample.create(box)
    for i in range(count):
        data = sample.message_bytes(i) if i >= count - FULL_TEXTS else SHORT % i
        name = sample.unique_name(i)
        subdir, name = ("cur", name + ":2,S") if i % 3 == 0 else ("new", name)
        with open(os.path.join(box, subdir, name), "wb") as stream:
            stream.write(data)


def timed(work):
    started = time.perf_counter()
    result = work()
    return time.perf_counter() - started, result


def open_and_page(box, data_directory, tables=None):
    """The open and first page of a service, whose search index the caller closes (its thread
    would otherwise go on indexing the Maildir beside the next measurement)."""
    service = MailService(box, data_directory, data_directory, lambda *push: None, tables)
    dispatcher = Dispatcher(service)
    opened, _ = timed(lambda: dispatcher.answer("mail.open", "{}"))
    paged, (_, page) = timed(lambda: dispatcher.answer("mail.list", '{"count": 50}'))
    assert len(json.loads(page)["messages"]) == 50, page
    return opened, paged, service


def measured_open(box, data_directory, tables=None):
    """open_and_page with the same start for every side: the caller holds no service of an
    earlier measurement (a large index alive would slow the allocations of this one), and the
    collector has just run."""
    gc.collect()
    return open_and_page(box, data_directory, tables)


def record_ids(service):
    """Every Message-ID known, as the idle reading leaves the index, and saved."""
    folder = service.inbox
    for number in folder.index.order:
        folder.index.add_id("<%d@bench>" % number, number)
    folder.id_cursor = folder.index.next_number
    service.stores[""].save(folder)


def baseline_index_bytes(folder):
    def build():
        index = MailIndex(FixhashTables())
        for number in folder.index.order:
            added = index.add(*folder.index.relative_path(number).split("/", 1))
            index.add_id("<%d@bench>" % number, added)
        return index
    return traced(build)[1]


def main(count, rounds):
    root = Path(tempfile.mkdtemp(prefix="pavo-mail-store-bench-"))
    try:
        box, data = str(root / "Maildir"), str(root / "data")
        os.makedirs(data)
        took, _ = timed(lambda: generate(box, count))
        print("Generated %d messages in %.1f s" % (count, took))
        # A directory changed within the last second may change again unseen in the same
        # timestamp, so an index saved then is rescanned on open; mailboxes are older than that.
        time.sleep(folder_module.RACY_NS / 1e9)
        index_file = store.index_path(data, box)
        base_open, base_page, rebuild, saves, valid_open, valid_page = [], [], [], [], [], []
        for round_number in range(rounds):
            # Which of the two goes first alternates, so neither always finds the caches as the
            # other left them.
            for side in ("baseline", "rebuild")[::1 if round_number % 2 == 0 else -1]:
                if side == "baseline":
                    opened, paged, service = measured_open(box, data, FixhashTables())
                    base_open.append(opened)
                    base_page.append(paged)
                else:
                    if os.path.exists(index_file):
                        os.remove(index_file)
                    opened, _, service = measured_open(box, data)
                    rebuild.append(opened)
                    saves.append(timed(partial(service.stores[""].save, service.inbox))[0])
                    record_ids(service)
                service.close()
                del service
            opened, paged, service = measured_open(box, data)
            assert len(service.inbox.index) == count
            valid_open.append(opened)
            valid_page.append(paged)
            service.close()
            del service
        contents_size = os.path.getsize(index_file)
        loaded = folder_module.Folder("", box)
        _, loaded_bytes = traced(lambda: store.Store(data, box).load(loaded))
        assert len(loaded.index) == count
        service = open_and_page(box, data)[2]
        service.close()
        folder = service.inbox
        fixhash_bytes = baseline_index_bytes(folder)

        median = statistics.median
        per_base, per_rebuild = median(base_open) / count * 1e6, median(rebuild) / count * 1e6
        print("index file: %.1f MB" % (contents_size / 1e6))
        print("baseline (scan into fixhash): open %.3f s (%.2f us/message), first page %.1f ms"
              % (median(base_open), per_base, median(base_page) * 1e3))
        print("open with a valid index: %.3f s (goal <= %.1f s: %s); runs %s" % (
            median(valid_open), OPEN_GOAL_S, "met" if median(valid_open) <= OPEN_GOAL_S else "not met",
            ", ".join("%.3f" % value for value in valid_open)))
        print("first page after it: %.1f ms (goal <= %.0f ms: %s)" % (
            median(valid_page) * 1e3, PAGE_GOAL_S * 1e3, "met" if median(valid_page) <= PAGE_GOAL_S else "not met"))
        print("rebuild from scratch: %.3f s (%.2f us/message), then its save %.3f s" % (
            median(rebuild), per_rebuild, median(saves)))
        print("index bytes/message: loaded %.1f (goal <= %d: %s), fixhash baseline %.1f" % (
            loaded_bytes / count, BYTES_GOAL, "met" if loaded_bytes / count <= BYTES_GOAL else "not met",
            fixhash_bytes / count))
        print("ratio valid-index open / baseline open: %.3f" % (median(valid_open) / median(base_open)))
        with_save = (median(rebuild) + median(saves)) / median(base_open)
        print("ratio rebuild / baseline open, per message: %.2f (goal <= 1: %s); with its save %.2f" % (
            per_rebuild / per_base, "met" if per_rebuild <= per_base else "not met", with_save))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 1000000, int(sys.argv[2]) if len(sys.argv) > 2 else 3)
