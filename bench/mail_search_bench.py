"""The demo Core's full-text index against notmuch, in-process through its Python bindings, on
the same Maildirs: the generator's (sample.py, short messages) and a realistic corpus
(mail_corpus.py: plain, HTML, alternative and multipart messages with attachments, bodies of a
few lines to tens of kilobytes), at each count asked for.

    /usr/bin/python3 bench/mail_search_bench.py [--counts 100000,1000000] [--rounds 7]
        [--build-rounds 1] [--corpora generator,realistic] [--keep DIRECTORY]

Per corpus and count:
- build: the index made from nothing (SearchIndex watching the Maildir until it is current)
  against `notmuch new` into an empty database, taking turns, the median of --build-rounds;
  the bytes of each on disk per message;
- open: a restart of the index on the built file until it answers complete;
- queries, each kind (a common word, a rare word with one match, a word with no match, a
  two-word phrase, from: an address, a prefix as typed): the first 50 results newest first
  and the count of all, Pavo's SearchIndex.search against notmuch's messages(sort=NEWEST_FIRST)
  for 50 and count_messages, interleaved, the median of --rounds rounds (at least 7);
- search as you type: the whole "mail.search" request of the Core (its list rows read too), as
  the UI sends it while typing (matches counted up to 1,000).
Ratios (Pavo / notmuch, lower is better) are printed last.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "demo" / "core" / "Code"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import mail_corpus  # noqa: E402
from quorax.dispatcher import Dispatcher  # noqa: E402
from quorax.mail import sample, search  # noqa: E402
from quorax.mail.searchindex import SearchIndex  # noqa: E402
from quorax.mail.service import MailService  # noqa: E402

LIMIT = 50
BUILD_TIMEOUT = 24 * 3600


def queries(corpus):
    """(kind, Pavo's query, notmuch's query) for the corpus."""
    if corpus == "generator":
        return [("common word", "thanks", "thanks"), ("rare word, one match", "4242", "4242"),
                ("no match", "zzzzqx", "zzzzqx"), ("two-word phrase", '"quick answer"', '"quick answer"'),
                ("from: an address", "from:grace@example.com", "from:grace@example.com"),
                ("prefix as typed", "thur", "thur*")]
    address = mail_corpus.PEOPLE[0][1]
    return [("common word", "meeting", "meeting"), ("rare word, one match", "4242", "4242"),
            ("no match", "zzzzqx", "zzzzqx"), ("two-word phrase", '"the meeting"', '"the meeting"'),
            ("from: an address", "from:" + address, "from:" + address),
            ("prefix as typed", "budg", "budg*")]


def make(corpus, root, count):
    marker = root + ".count"
    try:
        with open(marker) as stream:
            if stream.read() == "%s %d" % (corpus, count):
                return False
    except OSError:
        pass
    shutil.rmtree(root, ignore_errors=True)
    started = time.perf_counter()
    if corpus == "generator":
        sample.make_maildir(root, count)
    else:
        mail_corpus.make_maildir(root, count)
    with open(marker, "w") as stream:
        stream.write("%s %d" % (corpus, count))
    print("  generated %d %s messages in %.0f s" % (count, corpus, time.perf_counter() - started), flush=True)
    return True


def notmuch_config(work, root):
    path = os.path.join(work, "notmuch-config")
    with open(path, "w") as stream:
        stream.write("[database]\npath=%s\n[new]\ntags=\n[maildir]\nsynchronize_flags=true\n" % root)
    return path


def build_notmuch(root, config):
    shutil.rmtree(os.path.join(root, ".notmuch"), ignore_errors=True)
    started = time.perf_counter()
    subprocess.run(["notmuch", "new", "--quiet"], check=True, env=dict(os.environ, NOTMUCH_CONFIG=config))
    return time.perf_counter() - started


def build_pavo(root, data):
    search.remove_files(search.index_file(data))
    started = time.perf_counter()
    index = SearchIndex(data)
    index.watch(root)
    if not index.settle(BUILD_TIMEOUT):
        raise RuntimeError("the index did not finish")
    elapsed = time.perf_counter() - started
    index.close()
    return elapsed


def size_of(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    return sum(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(path) for name in names)


def pavo_bytes(data):
    path = search.index_file(data)
    connection = search.sqlite3.connect(path)
    connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    connection.close()
    return sum(size_of(path + suffix) for suffix in ("", "-wal") if os.path.exists(path + suffix))


def timed(action):
    started = time.perf_counter()
    result = action()
    return time.perf_counter() - started, result


def run(corpus, count, work, rounds, build_rounds, ratios, typing_only=False):
    import notmuch2
    root = os.path.join(work, "%s-%d" % (corpus, count), "Maildir")
    data = os.path.join(work, "%s-%d" % (corpus, count), "data")
    os.makedirs(data, exist_ok=True)
    print("%s corpus, %d messages" % (corpus, count), flush=True)
    make(corpus, root, count)
    if typing_only:
        index = SearchIndex(data)
        index.watch(root)
        if not index.settle(BUILD_TIMEOUT):
            raise RuntimeError("the index did not finish")
        typing_run(corpus, root, data, index, rounds)
        return
    config = notmuch_config(os.path.dirname(root), root)
    pavo_builds, notmuch_builds = [], []
    for turn in range(build_rounds):
        for who in (("pavo", "notmuch") if turn % 2 == 0 else ("notmuch", "pavo")):
            if who == "pavo":
                pavo_builds.append(build_pavo(root, data))
            else:
                notmuch_builds.append(build_notmuch(root, config))
    build_p, build_n = statistics.median(pavo_builds), statistics.median(notmuch_builds)
    bytes_p, bytes_n = pavo_bytes(data) / count, size_of(os.path.join(root, ".notmuch")) / count
    print("  build: Pavo %.1f s (%.0f messages/s), notmuch new %.1f s (%.0f messages/s), %d round(s)" % (
        build_p, count / build_p, build_n, count / build_n, build_rounds))
    print("  on disk: Pavo %.0f bytes a message, notmuch %.0f" % (bytes_p, bytes_n), flush=True)
    tag = "%s %d" % (corpus, count)
    ratios.append((tag, "build", build_p / build_n))
    ratios.append((tag, "bytes on disk", bytes_p / bytes_n))

    opened, index = timed(lambda: SearchIndex(data))
    reopen, settled = timed(lambda: index.watch(root) or index.settle(600))
    print("  restart: index open and current in %.3f s (complete: %s)" % (opened + reopen, settled))
    database = notmuch2.Database(root, config=notmuch2.Database.CONFIG.EMPTY)
    kinds = queries(corpus)
    times = {kind: ([], []) for kind, _, _ in kinds}
    found = {}
    for turn in range(rounds):
        for kind, mine, theirs in kinds:
            def ours():
                # Counted to the end, as notmuch counts; the request while typing counts to a limit.
                answer = index.search(mine, LIMIT, typing=kind == "prefix as typed", exact_count=True)
                return len(answer["rows"]), answer["count"]

            def notmuch():
                first = []
                for message in database.messages(theirs, sort=notmuch2.Database.SORT.NEWEST_FIRST):
                    first.append(message.messageid)
                    if len(first) == LIMIT:
                        break
                return len(first), database.count_messages(theirs)
            order = (ours, notmuch) if turn % 2 == 0 else (notmuch, ours)
            for action in order:
                elapsed, result = timed(action)
                times[kind][0 if action is ours else 1].append(elapsed)
                found.setdefault(kind, {})[action is ours] = result
    for kind, _, _ in kinds:
        mine, theirs = (statistics.median(values) for values in times[kind])
        print("  %-22s Pavo %7.2f ms (%d shown of %d), notmuch %7.2f ms (%d of %d)" % (
            kind, mine * 1000, *found[kind][True], theirs * 1000, *found[kind][False]))
        ratios.append((tag, kind, mine / theirs))
    database.close()
    typing_run(corpus, root, data, index, rounds)


def typing_run(corpus, root, data, index, rounds):
    service = MailService(root, data, data, lambda *push: None, search_index=index)
    dispatcher = Dispatcher(service)
    opened, _ = timed(lambda: dispatcher.answer("mail.open", "{}"))
    typing = []
    for word in ("t", "th", "thu", "thur", "thurs") if corpus == "generator" else ("b", "bu", "bud", "budg"):
        request = json.dumps({"query": word, "count": LIMIT, "typing": True})
        typing.append(statistics.median(timed(lambda: dispatcher.answer("mail.search", request))[0]
                                        for _ in range(rounds)))
    words = ("t", "th", "thu", "thur", "thurs") if corpus == "generator" else ("b", "bu", "bud", "budg")
    print("  search as you type, the mail.search request with its rows: worst %.1f ms (goal < 50 ms); %s"
          % (max(typing) * 1000, ", ".join("%s %.1f" % pair for pair in zip(words, (t * 1000 for t in typing)))),
          flush=True)
    index.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--counts", default="100000,1000000")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--build-rounds", type=int, default=1)
    parser.add_argument("--corpora", default="generator,realistic")
    parser.add_argument("--keep", help="a directory to keep the Maildirs in between runs")
    parser.add_argument("--typing-only", action="store_true",
                        help="only search as you type, on the index a run with --keep left (built again if stale)")
    arguments = parser.parse_args()
    if arguments.rounds < 7:
        parser.error("--rounds must be at least 7")
    work = arguments.keep or tempfile.mkdtemp(prefix="pavo-search-bench-")
    ratios = []
    try:
        for count in (int(text) for text in arguments.counts.split(",")):
            for corpus in arguments.corpora.split(","):
                run(corpus, count, work, arguments.rounds, arguments.build_rounds, ratios, arguments.typing_only)
    finally:
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("Ratios, Pavo / notmuch (goal at most 1.0):")
    for tag, kind, ratio in ratios:
        print("  %-18s %-22s %.3f%s" % (tag, kind, ratio, "" if ratio <= 1.0 else "  (not met)"))


if __name__ == "__main__":
    main()
