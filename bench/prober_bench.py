"""How much _prober slows pure-Python code down, against cProfile and line_profiler.

Runs one CPU-bound workload (about a second untraced) untraced, under the prober with the time
probe, with the time and memory probes, under cProfile and under line_profiler, interleaved round
by round so that a change of machine speed hits every mode alike, and prints each mode's slowdown
(median time over the untraced median) and the prober's slowdowns as ratios of line_profiler's.
Goals: time probing at most 0.6 of line_profiler's slowdown; time and memory probing together at
most line_profiler's.

    /usr/bin/python3 bench/prober_bench.py [PYTHON_MODULE_DIR] [ROUNDS]
"""

import cProfile
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build",
                                                                      "python"))
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3

import _prober  # noqa: E402
from line_profiler import LineProfiler  # noqa: E402


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def sieve(limit):
    flags = [True] * limit
    found = 0
    for i in range(2, limit):
        if flags[i]:
            found += 1
            for j in range(i * i, limit, i):
                flags[j] = False
    return found


def word_counts(rounds):
    counts = {}
    text = "the quick brown fox jumps over the lazy dog while the cat sleeps".split()
    for r in range(rounds):
        for word in text:
            key = word + str(r % 7)
            counts[key] = counts.get(key, 0) + 1
    return len(counts)


class Message:
    def __init__(self, number):
        self.number = number
        self.subject = "subject %d" % number
        self.flags = set()

    def mark(self, flag):
        self.flags.add(flag)
        return len(self.flags)


def messages(count):
    inbox = [Message(n) for n in range(count)]
    marked = 0
    for message in inbox:
        if message.number % 3 == 0:
            marked += message.mark("seen")
    return marked


WORKLOAD = (fib, sieve, word_counts, messages, Message.__init__, Message.mark)


def workload():
    return fib(25) + sieve(1000000) + word_counts(150000) + messages(400000)


def untraced():
    workload()


def prober_with(memory):
    def run():
        prober = _prober.prober()
        prober._set_probes(True, memory, False, False)
        prober._enable()
        try:
            workload()
        finally:
            prober._disable()
    return run


def under_cprofile():
    profile = cProfile.Profile()
    profile.enable()
    try:
        workload()
    finally:
        profile.disable()


def under_line_profiler():
    profiler = LineProfiler()
    for function in WORKLOAD:
        profiler.add_function(function)
    profiler.enable_by_count()
    try:
        workload()
    finally:
        profiler.disable_by_count()


MODES = {
    "untraced": untraced,
    "prober time": prober_with(False),
    "prober time+memory": prober_with(True),
    "cProfile": under_cprofile,
    "line_profiler": under_line_profiler,
}


def main():
    samples = {name: [] for name in MODES}
    for _ in range(ROUNDS):
        for name, run in MODES.items():
            start = time.perf_counter()
            run()
            samples[name].append(time.perf_counter() - start)
    median = {name: statistics.median(times) for name, times in samples.items()}
    slowdown = {name: median[name] / median["untraced"] for name in MODES}
    print(f"prober_bench: {ROUNDS} interleaved rounds, untraced median {median['untraced']:.3f} s")
    for name in MODES:
        print(f"  {name:20s} {median[name]:7.3f} s  slowdown {slowdown[name]:5.2f}x")
    baseline = slowdown["line_profiler"]
    time_ratio = slowdown["prober time"] / baseline
    both_ratio = slowdown["prober time+memory"] / baseline
    print(f"  prober time / line_profiler        {time_ratio:.2f} (goal <= 0.60)"
          f" {'met' if time_ratio <= 0.6 else 'MISSED'}")
    print(f"  prober time+memory / line_profiler {both_ratio:.2f} (goal <= 1.00)"
          f" {'met' if both_ratio <= 1.0 else 'MISSED'}")


if __name__ == "__main__":
    main()
