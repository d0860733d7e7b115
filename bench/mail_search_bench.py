"""Search as you type in the demo Core on a 50,000-message folder: the time from a "mail.search"
request to its first page of results once the folder's search index is built, against the same
search over a list of per-message texts.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/mail_search_bench.py [messages]

Figures, from one run on one generated Maildir:
- build: the idle steps the Core spends filling the index (each at most 50 ms of its loop);
- per query, the median of 21 answers of "mail.search" (50 results, newest first, with their
  list rows read from the files: the summary cache is emptied before each): goal under 100 ms;
- baseline: the same words matched newest first over a Python list of the same texts, stopping
  at the same 50 results, and the same list rows read; the ratio (mail.search / baseline,
  worst query) is printed last. The index's own search and the bare list scan are shown too.
"""
import json
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "demo" / "core" / "Code"))

from quorax.mail import render, sample  # noqa: E402
from quorax.dispatcher import Dispatcher  # noqa: E402
from quorax.mail.service import MailService  # noqa: E402

GOAL_S = 0.1
RUNS = 21
LIMIT = 50
# A word in most messages, a rarer one, a number in one subject, one in none (the whole folder
# is read), a prefix as typed so far, two words.
QUERIES = ["thanks", "thursday", "(#4242)", "zzzzqx", "hed", "grace holiday"]


def median_time(action):
    times = []
    for _ in range(RUNS):
        started = time.perf_counter()
        action()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def baseline_search(texts, numbers, query):
    words = query.lower().split()
    found = []
    for at in range(len(texts) - 1, -1, -1):
        if all(word in texts[at] for word in words):
            found.append(numbers[at])
            if len(found) >= LIMIT:
                break
    return found


def main(count):
    root = Path(tempfile.mkdtemp(prefix="pavo-search-bench-"))
    try:
        box = root / "Maildir"
        started = time.perf_counter()
        sample.make_maildir(str(box), count)
        print("Generated %d messages in %.1f s" % (count, time.perf_counter() - started))
        service = MailService(str(box), str(root), str(root), lambda *push: None)
        dispatcher = Dispatcher(service)
        dispatcher.answer("mail.open", "{}")
        folder = service.inbox
        started = time.perf_counter()
        dispatcher.answer("mail.search", json.dumps({"query": "x"}))
        steps = 1
        while service.tick() == 0 or not folder.searched_all():
            steps += 1
        print("search index of %d messages built in %.1f s (%d idle steps)" % (
            len(folder.search), time.perf_counter() - started, steps))

        numbers = list(folder.index.order)
        texts = [render.search_text(folder.path(number)).lower() for number in numbers]
        ratios = []
        for query in QUERIES:
            request = json.dumps({"query": query, "count": LIMIT})
            name, answer = dispatcher.answer("mail.search", request)
            result = json.loads(answer)
            expected = baseline_search(texts, numbers, query)
            assert [m["number"] for m in result["messages"]] == expected, query
            indexed = median_time(lambda: folder.summaries.clear() or dispatcher.answer("mail.search", request))
            plain = median_time(lambda: folder.summaries.clear() or folder.describe(
                baseline_search(texts, numbers, query)))
            alone = median_time(lambda: folder.search.search(query, LIMIT))
            scan = median_time(lambda: baseline_search(texts, numbers, query))
            ratios.append(indexed / plain)
            print("%-15r %2d results: mail.search %.1f ms (goal < %.0f ms: %s), baseline %.1f ms; "
                  "index alone %.2f ms, list scan alone %.2f ms" % (
                      query, len(expected), indexed * 1000, GOAL_S * 1000, "met" if indexed < GOAL_S else "MISSED",
                      plain * 1000, alone * 1000, scan * 1000))
        print("ratio mail.search / baseline, worst query: %.2f" % max(ratios))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 50000)
