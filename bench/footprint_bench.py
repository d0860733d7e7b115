"""Footprint and start-up of Pavo, under Xvfb, each figure beside its baseline measured in the
same run, the sides interleaved (A B A B), medians of RUNS; the machine's load is printed with
the figures.

1. Against a bare WebKitGTK window (bench/bare_webkit_window.c) showing the same static page,
   in the same environment, under both of WebKit's hardware acceleration policies: "never"
   (what Pavo chooses on a machine without a GPU render node) and "always" (composited, on a
   software renderer without a GPU); both sides composite alike.
   - start-up: exec to the page's first painted frame (two animation frames after load);
   - PSS: the proportional set size of the program and every process it started, summed, read
     once the page has painted and settled for a second;
   - the embedded interpreter's own part: Pavo showing the same page after starting the demo
     Core (in its bench mode, without the mail service), less Pavo without it.
   Pavo runs with debug on so that the page's console (which carries the paint time) reaches its
   log; debug also opens WebKit's inspector server, which the bare window does without.
   Goals: start-up at most 1.10x the bare window; PSS at most 1.25x (the interpreter apart).

2. The real program, the bundled page and the demo Core, on an account of the local test
   Dovecot holding MESSAGES messages of mixed kinds (bench/mailbench.py): each round a new user
   adds the account (first sync), then starts the program again on the synced mailbox.
   - first rows: Save to the account's first rows in the list (goal: within 1.0 s);
   - first sync in the program: Save to every message stored and counted in the list, against
     mbsync (`FSync no`) fetching the same account as a whole process in the same round (goal:
     at most 1.2x);
   - PSS after the first sync (MEMORY_CHECK seconds after it, past WebKit's look at the web
     process's memory every 30 s), and after the restart at the list and with a message open, by
     process: the program (window), the web process (page and the Core's interpreter), the
     network process (goal: after the first sync at most 1.15x after the restart);
   - idle: with the window open on the synced account, connected over IDLE and nothing
     happening, the share of one core the processes use over IDLE_SECONDS and their wake-ups a
     second (every voluntary context switch of every thread; goals: under 0.1% of a core, at
     most one wake-up a second).

    dbus-run-session -- /usr/bin/python3 bench/footprint_bench.py [build directory]
    (after scripts/bench built it; PAVO_BENCH_MESSAGES=N for another count)
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

if len(sys.argv) > 1:
    os.environ["PAVO_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())

import mailbench  # noqa: E402  (puts the tests' folders on the path)
import pavo_e2e  # noqa: E402  (reads PAVO_BUILD_DIR)
from mailbench import median  # noqa: E402

RUNS = int(os.environ.get("PAVO_BENCH_ROUNDS", "5"))
MESSAGES = int(os.environ.get("PAVO_BENCH_MESSAGES", "10000"))
SETTLE = 1.0
LIMIT = 60.0
IDLE_SECONDS = 60.0
MEMORY_CHECK = 35.0
GOAL_STARTUP = 1.10
GOAL_PSS = 1.25
GOAL_FIRST_ROWS = 1.0
GOAL_SYNC = 1.2
GOAL_AFTER_SYNC = 1.15
GOAL_IDLE_SHARE = 0.001
GOAL_WAKEUPS = 1.0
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
MESSAGE_ROWS = "".join("<li><b>Sender %d</b> Subject of message %d</li>" % (i, i) for i in range(40))
START_CORE = ('_pavo.createModule("core").startup(function () {}, function () {}, "", "bench", false, false);')


def environment(session, policy):
    """The same environment for both sides: compositing as the policy makes it (the harness's
    own switch that turns it off is dropped)."""
    env = session.environment()
    env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    env["PAVO_HARDWARE_ACCELERATION"] = policy
    return env


def pss_kib(pid):
    return sum(mailbench.pss_by_kind(pid).values())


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
        page.write_text(PAGE % (MESSAGE_ROWS, ""))
        output = Path(folder) / "out.log"
        with open(output, "w") as out:
            started = time.time()
            process = subprocess.Popen([str(BARE), str(page), policy], env=environment(session, policy),
                                       stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            session.processes.append(process)
            return measure(process, started, lambda: output.read_text(errors="replace"))


def run_pavo(policy, extra_script=""):
    with pavo_e2e.Session(config={"debug": True}) as session:
        session.prepare_data()
        # The session's copy of the program has no Core beside it: the build's is named.
        (session.home / ".pavoconfig").write_text(json.dumps({
            "debug": True, "ui_url": session.write_page("index.html", PAGE % (MESSAGE_ROWS, extra_script)),
            "core_directory": str(pavo_e2e.BUILD_DIR / "bin" / "Core")}))
        started = time.time()
        process = subprocess.Popen([str(session.program)], env=environment(session, policy),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, start_new_session=True)
        session.processes.append(process)
        return measure(process, started, lambda: session.read("pavo-render-out.log"))


def against_bare():
    results = {}
    for policy in ("never", "always"):
        runs = {"bare": [], "pavo": [], "core": []}
        for _ in range(RUNS):
            runs["bare"].append(run_bare(policy))
            runs["pavo"].append(run_pavo(policy))
            runs["core"].append(run_pavo(policy, START_CORE))
        row = {name: (median([t for t, _ in values]), median([p for _, p in values]) / 1024.0)
               for name, values in runs.items()}
        results[policy] = row
        print("footprint, hardware acceleration %s, medians of %d (%s):" % (policy, RUNS, mailbench.load()))
        print("  bare WebKitGTK window: first paint %.3f s, PSS %.1f MiB" % row["bare"])
        print("  Pavo, same page:       first paint %.3f s, PSS %.1f MiB" % row["pavo"])
        print("  Pavo, page + demo Core: first paint %.3f s, PSS %.1f MiB (interpreter and Core %.1f MiB)"
              % (row["core"][0], row["core"][1], row["core"][1] - row["pavo"][1]))
    return results


def mib(by_kind):
    """'total (window w, web x, network y)' of a {kind: KiB}."""
    total = sum(by_kind.values()) / 1024.0
    return "%.1f MiB (window %.1f, web %.1f, network %.1f)" % (
        total, by_kind.get("pavo", 0) / 1024.0, by_kind.get("web", 0) / 1024.0, by_kind.get("network", 0) / 1024.0)


def median_by_kind(samples):
    return {kind: median([sample.get(kind, 0) for sample in samples]) for kind in ("pavo", "web", "network")}


def on_account(servers):
    rounds = []
    for round_ in range(RUNS):
        figures = {}
        pavo = mailbench.PavoOnAccount(servers, "bulk", mailbench.BULK_PASSWORD, MESSAGES,
                                       {"PAVO_HARDWARE_ACCELERATION": "never"})
        try:
            process, _, reports = pavo.run(limit=1800)
            figures["first rows"] = reports["first-rows"] - reports["saved"]
            figures["sync"] = reports["synced"] - reports["saved"]
            mailbench.wait_quiet(process.pid)
            # WebKit looks at the web process's memory every 30 s, and gives back what it can then.
            time.sleep(max(0.0, reports["synced"] + MEMORY_CHECK - time.time()))
            figures["after sync"] = mailbench.pss_by_kind(process.pid)
            pavo.stop(process)
            with tempfile.TemporaryDirectory(prefix="pavo-bench-mbsync-") as folder:
                figures["mbsync"] = mailbench.mbsync(servers, "bulk", mailbench.BULK_PASSWORD, Path(folder),
                                                     fsync=False)
            process, started, reports = pavo.run(open_message=False)
            figures["start-up"] = reports["listed"] - started
            mailbench.wait_quiet(process.pid)
            figures["at list"] = mailbench.pss_by_kind(process.pid)
            figures["share"], figures["wakeups"], figures["busiest"] = mailbench.idle_figures(
                mailbench.descendants(process.pid), IDLE_SECONDS)
            pavo.stop(process)
            process, _, reports = pavo.run(open_message=True)
            mailbench.wait_quiet(process.pid)
            figures["opened"] = mailbench.pss_by_kind(process.pid)
            pavo.stop(process)
        finally:
            pavo.close()
        rounds.append(figures)
        print("  round %d: first rows %.2f s, synced %.2f s (mbsync %.2f s); PSS after sync %s, restarted at the "
              "list %s, a message open %s; idle %.3f%% of a core, %.2f wake-ups/s (busiest threads: %s); %s"
              % (round_ + 1, figures["first rows"], figures["sync"], figures["mbsync"], mib(figures["after sync"]),
                 mib(figures["at list"]), mib(figures["opened"]), figures["share"] * 100, figures["wakeups"],
                 ", ".join("%s/%s %d" % (kind, name, count) for count, kind, name in figures["busiest"][:4]),
                 mailbench.load()))
    summary = {name: median([figures[name] for figures in rounds])
               for name in ("first rows", "sync", "mbsync", "start-up", "share", "wakeups")}
    for name in ("after sync", "at list", "opened"):
        summary[name] = median_by_kind([figures[name] for figures in rounds])
    print("the real program on %d messages, medians of %d (%s):" % (MESSAGES, RUNS, mailbench.load()))
    print("  first rows %.2f s after Save; all stored and listed %.2f s after Save; mbsync (FSync no) %.2f s"
          % (summary["first rows"], summary["sync"], summary["mbsync"]))
    print("  PSS after the first sync %s; after a restart, at the list %s (start-up %.2f s), a message open %s"
          % (mib(summary["after sync"]), mib(summary["at list"]), summary["start-up"], mib(summary["opened"])))
    print("  idle over %.0f s: %.3f%% of a core, %.2f wake-ups a second"
          % (IDLE_SECONDS, summary["share"] * 100, summary["wakeups"]))
    return summary


def main():
    from mailservers import MailServers
    results = against_bare()
    with MailServers({"bulk": mailbench.BULK_PASSWORD}) as servers:
        count, size = mailbench.fill(servers.dovecot, "bulk", MESSAGES)
        print("delivered %d messages (%.1f MB)" % (count, size / 1e6))
        account = on_account(servers)
    for policy, row in results.items():
        print("footprint ratios, %s%s: start-up %.2fx the bare window (goal <= %.2f), PSS %.2fx (goal <= %.2f), "
              "interpreter and Core +%.1f MiB"
              % (policy, " (chosen without a GPU render node)" if policy == "never" else "",
                 row["pavo"][0] / row["bare"][0], GOAL_STARTUP, row["pavo"][1] / row["bare"][1], GOAL_PSS,
                 row["core"][1] - row["pavo"][1]))
    total = {name: sum(account[name].values()) for name in ("after sync", "at list")}
    print("account ratios: first rows %.2f s (goal <= %.1f s); sync in the program %.2fx mbsync (goal <= %.1f); "
          "PSS after the first sync %.2fx after a restart (goal <= %.2f); idle %.3f%% of a core (goal < %.1f%%), "
          "%.2f wake-ups/s (goal <= %.0f)"
          % (account["first rows"], GOAL_FIRST_ROWS, account["sync"] / account["mbsync"], GOAL_SYNC,
             total["after sync"] / total["at list"], GOAL_AFTER_SYNC, account["share"] * 100, GOAL_IDLE_SHARE * 100,
             account["wakeups"], GOAL_WAKEUPS))


if __name__ == "__main__":
    main()
