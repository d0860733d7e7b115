"""Launch to list of the demo Core on a large Maildir (1,000,000 messages unless told): a new
interpreter per start, set up as the Core sets itself up (the dispatcher with its search index),
answering "mail.open", then (after the idle step the Core's loop runs between them) "mail.folders"
and the UI's first "mail.list" page.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/mail_open_bench.py [--messages N]
        [--rounds 5] [--maildir DIRECTORY] [--settle 5]

Two kinds of start, taking turns, the median of the rounds:
- first: a data directory with nothing in it (no message index, no search index), as on the
  first start after installing; the search index then begins to build in the background;
- repeat: the data directory a first start left once its idle step saved the message index and
  its search index was built to the end, as on every later start.
Per start: the time from launching the interpreter to the list's answer (goals: repeat <= 0.5 s,
first <= 1.5 s), the memory of the process (VmRSS) above the interpreter with the Core's modules
imported, once the list is shown and again after --settle seconds of idle steps (goal <= 40
MiB; the bare interpreter and the modules are shown too), and the peak (VmHWM) over the whole
start, settle included (goal <= 150 MiB, counted from zero, the interpreter included).
--maildir uses an existing Maildir (a generated one is made and removed otherwise).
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

HERE = Path(__file__).resolve().parent
CODE = HERE.parent / "demo" / "core" / "Code"
REPEAT_GOAL_S, FIRST_GOAL_S = 0.5, 1.5
AFTER_GOAL_MIB, PEAK_GOAL_MIB = 40, 150
PAGE = 100


def status():
    """VmRSS and VmHWM of this process in MiB."""
    found = {}
    with open("/proc/self/status") as stream:
        for line in stream:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                found[key] = int(value.split()[0]) / 1024
    return found["VmRSS"], found["VmHWM"]


def child(maildir, data, settle):
    """One start, in this new interpreter; prints its figures as JSON."""
    interpreter = status()[0]
    sys.path.insert(0, str(CODE))
    from quorax.dispatcher import make_dispatcher
    loaded = status()[0]

    class Outbox:
        def put_message(self, number, result, name):
            pass

    dispatcher = make_dispatcher(maildir, data, str(CODE.parent), Outbox())
    name, state = dispatcher.answer("mail.open", "{}")
    assert name == "mail.open" and json.loads(state)["state"] == "ready", state
    # The Core's loop runs an idle step after each batch of requests, before the UI's next ones
    # (the list it asks for once the open is answered) come in.
    dispatcher.tick()
    dispatcher.answer("mail.folders", "{}")
    name, page = dispatcher.answer("mail.list", json.dumps({"folder": "", "offset": 0, "count": PAGE}))
    listed = time.monotonic()
    assert len(json.loads(page)["messages"]) == PAGE, page[:200]
    shown = status()[0]
    deadline = time.monotonic() + settle
    while time.monotonic() < deadline:
        wait = dispatcher.tick()
        time.sleep(min(wait or 0.05, 0.05))
    settled, peak = status()
    index = dispatcher.service.search_index
    complete = index.complete
    dispatcher.stop()
    print(json.dumps({"listed": listed, "interpreter": interpreter, "loaded": loaded, "shown": shown,
                      "settled": settled,
                      "peak": peak, "complete": complete}))


def start(maildir, data, settle):
    started = time.monotonic()
    output = subprocess.run([sys.executable, __file__, "--child", maildir, data, str(settle)], check=True,
                            capture_output=True, text=True).stdout
    figures = json.loads(output.strip().splitlines()[-1])
    figures["launch"] = figures["listed"] - started
    return figures


def prepare_repeat(maildir, data):
    """The data directory of a first start whose index was saved and whose search was built."""
    sys.path.insert(0, str(CODE))
    from quorax.mail.searchindex import SearchIndex
    start(maildir, data, 1.5)
    started = time.monotonic()
    index = SearchIndex(data)
    index.watch(maildir)
    if not index.settle(24 * 3600):
        raise RuntimeError("the search index did not finish")
    index.close()
    print("search index built in %.0f s" % (time.monotonic() - started), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--messages", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--maildir")
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--child", nargs=3)
    arguments = parser.parse_args()
    if arguments.child:
        child(arguments.child[0], arguments.child[1], float(arguments.child[2]))
        return
    work = Path(tempfile.mkdtemp(prefix="pavo-mail-open-bench-"))
    try:
        maildir = arguments.maildir
        if maildir is None:
            sys.path.insert(0, str(HERE))
            from mail_store_bench import generate
            maildir = str(work / "Maildir")
            generate(maildir, arguments.messages)
            # A folder changed within the last second is rescanned however it was saved.
            time.sleep(1.0)
        repeat_data = str(work / "repeat")
        prepare_repeat(maildir, repeat_data)
        results = {"first": [], "repeat": []}
        for round_number in range(arguments.rounds):
            for kind in ("first", "repeat")[::1 if round_number % 2 == 0 else -1]:
                data = repeat_data
                if kind == "first":
                    data = str(work / "first")
                    shutil.rmtree(data, ignore_errors=True)
                    os.makedirs(data)
                results[kind].append(start(maildir, data, arguments.settle))
        median = statistics.median
        for kind, goal in (("repeat", REPEAT_GOAL_S), ("first", FIRST_GOAL_S)):
            runs = results[kind]
            launch = median(run["launch"] for run in runs)
            shown = median(run["shown"] - run["loaded"] for run in runs)
            settled = median(run["settled"] - run["loaded"] for run in runs)
            peak = max(run["peak"] for run in runs)
            print("%-6s start: launch to list %.3f s (goal <= %.1f s: %s); runs %s" % (
                kind, launch, goal, "met" if launch <= goal else "not met",
                ", ".join("%.3f" % run["launch"] for run in runs)))
            print("       interpreter %.1f MiB, with the Core's modules %.1f MiB; above that: %.1f MiB at the list, "
                  "%.1f MiB after %.0f s (goal <= %d: %s); peak %.1f MiB (goal <= %d: %s); search complete: %s" % (
                      median(run["interpreter"] for run in runs), median(run["loaded"] for run in runs), shown,
                      settled, arguments.settle, AFTER_GOAL_MIB,
                      "met" if max(shown, settled) <= AFTER_GOAL_MIB else "not met", peak, PEAK_GOAL_MIB,
                      "met" if peak <= PEAK_GOAL_MIB else "not met", ", ".join(str(run["complete"]) for run in runs)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
