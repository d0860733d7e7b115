"""Footprint and start-up of Pavo against a bare WebKitGTK window (bench/bare_webkit_window.c)
showing the same static page, in the same run, runs interleaved, under Xvfb.

- start-up: exec to the page's first painted frame (two animation frames after load), median;
- PSS: the proportional set size of the program and every process it started, summed, read once
  the page has painted and settled for a second, median;
- the embedded interpreter's own part: Pavo showing the same page after starting the demo Core
  (in its bench mode, without the mail service), less Pavo without it;
- both compositing policies: WebKit's hardware acceleration policy "never" (what Pavo chooses on a
  machine without a GPU render node) and "always" (WebKit's default, composited on a software
  renderer without a GPU).
Pavo runs with debug on so that the page's console (which carries the paint time) reaches its log;
debug also opens WebKit's inspector server, which the bare window does without.
Goals: start-up at most 1.15x the bare window; PSS at most 1.25x the bare window (the
interpreter reported apart).

    /usr/bin/python3 bench/footprint_bench.py [build directory]   (after scripts/bench built it)
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
if len(sys.argv) > 1:
    os.environ["PAVO_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import pavo_e2e  # noqa: E402  (reads PAVO_BUILD_DIR)

RUNS = 5
SETTLE = 1.0
LIMIT = 60.0
GOAL_STARTUP = 1.15
GOAL_PSS = 1.25
BARE = pavo_e2e.BUILD_DIR / "bench" / "bare_webkit_window"

PAGE = """<!DOCTYPE html><html><head><meta charset='utf-8'><title>Inbox</title>
<style>body { font: 14px sans-serif; margin: 0; } li { padding: 6px 12px; border-bottom: 1px solid #ddd; }</style>
</head><body><h1>Inbox</h1><ul>%s</ul>
<script>
%s
addEventListener("load", function () {
  requestAnimationFrame(function () { requestAnimationFrame(function () {
    console.log("PAINTED " + Date.now());
  }); });
});
</script></body></html>"""
MESSAGES = "".join("<li><b>Sender %d</b> Subject of message %d</li>" % (i, i) for i in range(40))
START_CORE = ('_pavo.createModule("core").startup(function () {}, function () {}, "", "bench", false, false);')


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(stat.parent.name))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def pss_kib(pid):
    total = 0
    for process in descendants(pid):
        try:
            rollup = Path("/proc/%d/smaps_rollup" % process).read_text()
        except OSError:
            continue
        match = re.search(r"^Pss:\s+(\d+) kB", rollup, re.M)
        total += int(match.group(1)) if match else 0
    return total


def wait_painted(read):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        match = re.search(r"PAINTED (\d+)", read())
        if match:
            return int(match.group(1)) / 1000.0
        time.sleep(0.01)
    raise AssertionError("the page did not paint within %.0f s" % LIMIT)


def measure(process, started, read):
    painted = wait_painted(read)
    time.sleep(SETTLE)
    return painted - started, pss_kib(process.pid)


def run_bare(policy):
    with pavo_e2e.Session() as session, tempfile.TemporaryDirectory(prefix="pavo-bench-bare-") as folder:
        page = Path(folder) / "index.html"
        page.write_text(PAGE % (MESSAGES, ""))
        output = Path(folder) / "out.log"
        with open(output, "w") as out:
            started = time.time()
            process = subprocess.Popen([str(BARE), str(page), policy], env=session.environment(),
                                       stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            session.processes.append(process)
            return measure(process, started, lambda: output.read_text(errors="replace"))


def run_pavo(policy, extra_script=""):
    with pavo_e2e.Session(config={"debug": True}) as session:
        session.prepare_data()
        # The session's copy of the program has no Core beside it: the build's is named.
        (session.home / ".pavoconfig").write_text(json.dumps({
            "debug": True, "ui_url": session.write_page("index.html", PAGE % (MESSAGES, extra_script)),
            "core_directory": str(pavo_e2e.BUILD_DIR / "bin" / "Core")}))
        environment = session.environment()
        environment.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        environment["PAVO_HARDWARE_ACCELERATION"] = policy
        started = time.time()
        process = subprocess.Popen([str(session.program)], env=environment, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        session.processes.append(process)
        return measure(process, started, lambda: session.read("pavo-render-out.log"))


def main():
    results = {}
    for policy in ("never", "always"):
        bare, pavo, core = [], [], []
        for _ in range(RUNS):
            bare.append(run_bare(policy))
            pavo.append(run_pavo(policy))
        for _ in range(2):
            core.append(run_pavo(policy, START_CORE))
        row = {name: (statistics.median(t for t, _ in runs), statistics.median(p for _, p in runs) / 1024.0)
               for name, runs in (("bare", bare), ("pavo", pavo), ("core", core))}
        results[policy] = row
        print("footprint, hardware acceleration %s, medians of %d:" % (policy, RUNS))
        print("  bare WebKitGTK window: first paint %.3f s, PSS %.1f MiB" % row["bare"])
        print("  Pavo, same page:       first paint %.3f s, PSS %.1f MiB" % row["pavo"])
        print("  Pavo, page + demo Core: first paint %.3f s, PSS %.1f MiB (interpreter and Core %.1f MiB)"
              % (row["core"][0], row["core"][1], row["core"][1] - row["pavo"][1]))
    for policy, row in results.items():
        print("footprint ratios, %s%s: start-up %.2fx the bare window (goal <= %.2f), PSS %.2fx (goal <= %.2f), "
              "interpreter and Core +%.1f MiB"
              % (policy, " (chosen without a GPU render node)" if policy == "never" else "",
                 row["pavo"][0] / row["bare"][0], GOAL_STARTUP, row["pavo"][1] / row["bare"][1], GOAL_PSS,
                 row["core"][1] - row["pavo"][1]))


if __name__ == "__main__":
    main()
