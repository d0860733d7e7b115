"""fixhash against a plain dict holding the same data, both built and read from a Python loop.

For each pairing: resident bytes per entry (RSS growth while the table is built), inserts and
lookups per second, and the ratios fixhash / dict. Each run is a fresh child process, so memory
freed by one structure cannot be counted for another; the best of three runs counts.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/fixhash_bench.py [entries]
"""

import os
import random
import subprocess
import sys
import time

MASK64 = (1 << 64) - 1

# name: (fixhash type, key of entry n, value of entry n, goals as {figure: (bound, "max"|"min")})
PAIRINGS = {
    # 64-bit numbers, the range the uint64 kind is for, spread over it by a multiplicative hash.
    "int->int (64-bit)": ("uint64_uint64",
                          lambda n: (n * 0x9E3779B97F4A7C15) & MASK64,
                          lambda n: (n * 0xD6E8FEB86659FD93) & MASK64,
                          {"bytes/entry": (0.7, "max"), "lookups/s": (0.9, "min")}),
    "str->str (14 chars)": ("str_str",
                            lambda n: "k%013d" % n,
                            lambda n: "v%013d" % n,
                            {"bytes/entry": (1.0, "max")}),
}


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def measure(pairing, structure, entries):
    """Runs in the child: builds the structure, then looks every key up in shuffled order."""
    type_name, make_key, make_value, _ = PAIRINGS[pairing]
    if structure == "dict":
        table = {}
    else:
        import fixhash
        table = getattr(fixhash, type_name)()
    before = resident_bytes()
    start = time.perf_counter()
    for n in range(entries):
        table[make_key(n)] = make_value(n)
    inserted = time.perf_counter()
    grown = resident_bytes() - before

    probes = [make_key(n) for n in range(entries)]
    random.Random(7).shuffle(probes)
    start_lookups = time.perf_counter()
    for key in probes:
        table[key]
    looked_up = time.perf_counter()
    assert len(table) == entries
    print(grown / entries, entries / (inserted - start), entries / (looked_up - start_lookups))


def run_child(pairing, structure, entries):
    output = subprocess.run(
        [sys.executable, __file__, "--child", pairing, structure, str(entries)],
        check=True, capture_output=True, text=True).stdout
    return dict(zip(("bytes/entry", "inserts/s", "lookups/s"), map(float, output.split())))


def best_of(runs, pairing, structure, entries):
    results = [run_child(pairing, structure, entries) for _ in range(runs)]
    return {"bytes/entry": min(r["bytes/entry"] for r in results),
            "inserts/s": max(r["inserts/s"] for r in results),
            "lookups/s": max(r["lookups/s"] for r in results)}


def main(entries):
    print("fixhash vs dict, %d entries, Python loop (ratio = fixhash / dict)" % entries)
    failed = []
    for pairing, (type_name, _, _, goals) in PAIRINGS.items():
        fixed = best_of(3, pairing, "fixhash", entries)
        plain = best_of(3, pairing, "dict", entries)
        print("\n%s: fixhash.%s vs dict" % (pairing, type_name))
        for figure in ("bytes/entry", "inserts/s", "lookups/s"):
            ratio = fixed[figure] / plain[figure]
            line = "  %-12s fixhash %12.1f   dict %12.1f   ratio %.2f" % (
                figure, fixed[figure], plain[figure], ratio)
            if figure in goals:
                bound, kind = goals[figure]
                met = ratio <= bound if kind == "max" else ratio >= bound
                line += "   goal %s %.2f: %s" % ("<=" if kind == "max" else ">=", bound,
                                                 "met" if met else "MISSED")
                if not met:
                    failed.append("%s %s" % (pairing, figure))
            print(line)
    print("\ngoals missed: " + ", ".join(failed) if failed else "\nall goals met")


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        measure(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        main(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000)
