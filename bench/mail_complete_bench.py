"""Address completion in the demo Core at 100,000 messages: the time from a "mail.complete"
request (To, Cc or Bcc being typed) to its answer, once the Core's idle steps have read the
addresses of every message.

    /usr/bin/python3 bench/mail_complete_bench.py [messages]

The Maildir is generated: 100,000 messages from 6,000 people (a few write often, most seldom),
each to the person and one to three others, over three years. Figures: the time the idle steps
took to read the addresses, the number of addresses known, then per typed text the median and
the worst of 51 answers, against the goal of 20 ms.
"""
import json
import os
import random
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "demo" / "core" / "Code"))

from quorax.dispatcher import Dispatcher  # noqa: E402
from quorax.mail.service import MailService  # noqa: E402

GOAL_S = 0.02
RUNS = 51
PEOPLE = 6000
FIRST = ["Ann", "Anna", "Bob", "Carla", "Dmitri", "Eve", "Farid", "Grace", "Hana", "Ivan", "Jo", "Kai", "Lena",
         "Mia", "Noor", "Omar", "Pia", "Quinn", "Rosa", "Sam", "Tom", "Uma", "Vic", "Wen", "Xia", "Yusuf", "Zoe"]
LAST = ["Smith", "Meyer", "Okafor", "Tanaka", "Rossi", "Novak", "Silva", "Kowalski", "Haddad", "Larsen", "Chen"]
DOMAINS = ["example.org", "mail.example.com", "corp.example.net", "uni.example.edu", "shop.example"]
# A letter, two, a name as typed so far, a domain word, one matching nothing.
TYPED = ["a", "an", "ann", "smi", "tanaka", "corp", "zzq"]


def people(rng):
    found = []
    for number in range(PEOPLE):
        first, last = rng.choice(FIRST), rng.choice(LAST)
        found.append("%s %s <%s.%s%d@%s>" % (first, last, first.lower(), last.lower(), number, rng.choice(DOMAINS)))
    return found


def make(box, count, rng):
    for sub in ("cur", "new", "tmp"):
        (box / sub).mkdir(parents=True)
    everyone = people(rng)
    start = 1_600_000_000
    for number in range(count):
        # A few people write often, most seldom.
        sender = everyone[min(int(rng.paretovariate(1.2)) - 1, PEOPLE - 1) if rng.random() < 0.5
                          else rng.randrange(PEOPLE)]
        others = ", ".join(rng.sample(everyone, rng.randint(1, 3)))
        when = start + number * 900
        data = ("From: %s\nTo: Pavo User <user@example.org>, %s\nSubject: Message %d\nDate: %s\n\nText.\n"
                % (sender, others, number, time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(when))))
        path = box / "cur" / ("%d.M%dP1.bench:2,S" % (when, number))
        path.write_text(data)
        os.utime(path, (when, when))


def main(count):
    root = Path(tempfile.mkdtemp(prefix="pavo-complete-bench-"))
    try:
        box = root / "Maildir"
        started = time.perf_counter()
        make(box, count, random.Random(7))
        print("Generated %d messages in %.1f s" % (count, time.perf_counter() - started))
        service = MailService(str(box), str(root), str(root), lambda *push: None)
        dispatcher = Dispatcher(service)
        dispatcher.answer("mail.open", "{}")
        started = time.perf_counter()
        steps = 1
        while service.tick() == 0:
            steps += 1
        print("addresses of %d messages read in %.1f s (%d idle steps): %d addresses" % (
            count, time.perf_counter() - started, steps, len(service.book)))
        worst_median = 0.0
        for typed in TYPED:
            request = json.dumps({"text": typed, "count": 8})
            times = []
            for _ in range(RUNS):
                began = time.perf_counter()
                name, answer = dispatcher.answer("mail.complete", request)
                times.append(time.perf_counter() - began)
            result = json.loads(answer)
            assert name == "mail.complete" and result["complete"], answer
            median, worst = statistics.median(times), max(times)
            worst_median = max(worst_median, median)
            print("%-8r %d shown: median %.2f ms, worst %.2f ms (goal < %.0f ms: %s)" % (
                typed, len(result["addresses"]), median * 1000, worst * 1000, GOAL_S * 1000,
                "met" if worst < GOAL_S else "MISSED"))
        print("slowest median: %.2f ms" % (worst_median * 1000))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 100000)
