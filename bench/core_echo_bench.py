"""End-to-end echo through the real program: page -> Core -> page, 10,000 messages, once with
the demo Core on its ctypes queue module and once on the _mmsg extension, in the same run.

Sequential: each message is sent when the answer to the one before has arrived. The page's
clock is coarsened to a millisecond, so the median and p99 round trip are taken by the Core:
the demo Core, wrapped to note when each message arrives, sees one round trip between two
arrivals. Pipelined: all are sent at once and the answers counted (round trips per second).
The baseline, measured in the same run and page, is the engine's own MessageChannel echo
between two ports, which crosses no native code (compared by mean round trip and by rate).
Bulk: a 1 MiB text part sent and echoed back 100 times, in MB of payload per second of round
trip (a round trip takes about 2 ms, so fewer rounds let one garbage collection of the page decide
the figure). Goals: median under 100 us, at least 30,000 per second pipelined (an Electron
window-to-window echo manages about 15,000 per second); with _mmsg against ctypes, sequential
median at most 0.6x and pipelined at least 2x; the 1 MiB round trip at least 500 MB/s.

    /usr/bin/python3 bench/core_echo_bench.py [build directory]
"""
import os
import statistics
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
if len(sys.argv) > 1:
    os.environ["PAVO_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import pavo_e2e  # noqa: E402  (reads PAVO_BUILD_DIR)

COUNT = 10000
BULK_BYTES = 1 << 20
BULK_ROUNDS = 100
GOAL_BULK_MB_PER_SECOND = 500.0
GOAL_MEDIAN_RATIO = 0.6
GOAL_PIPELINED_RATIO = 2.0
GOAL_MEDIAN_US = 100.0
GOAL_PER_SECOND = 30000.0
ELECTRON_PER_SECOND = 15000.0

# The demo Core, noting the arrival of every message whose B is "seq".
BENCH_CORE = """
import importlib.util, os, sys, time
sys.path.insert(0, %r)
_spec = importlib.util.spec_from_file_location("demo_startup", %r)
demo = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(demo)
arrivals = []
_reply = demo._reply

def _noted(outbox, parts, *rest):
    if parts[1] == b"seq\\0":
        arrivals.append(time.perf_counter_ns())
    _reply(outbox, parts, *rest)

demo._reply = _noted
if %r:
    from quorax import mmsg
    demo.queues = mmsg

def launch_main(*args):
    try:
        return demo.launch_main(*args)
    finally:
        with open(os.path.join(args[1], "echo-arrivals.txt"), "w") as out:
            out.write("\\n".join(str(t) for t in arrivals))
"""

# Each transport has send(b, n) and an onAnswer hook; both run the same rounds after a warm-up
# of 1,000 messages.
PAGE = pavo_e2e.page("""
<script>
const COUNT = %d;
const BULK_BYTES = %d;
const BULK_ROUNDS = %d;

function coreTransport() {
  const core = _pavo.createModule("core");
  const transport = {onAnswer: null, close: function () { core.disconnect(); }};
  core.startup(function (a, b, n) { transport.onAnswer(n); }, function () {}, "", "", false, false);
  transport.send = function (b, n) { core.sendMessage("echo", b, n); };
  return transport;
}

function channelTransport() {
  const channel = new MessageChannel();
  const transport = {onAnswer: null, close: function () { channel.port1.close(); }};
  channel.port2.onmessage = function (event) { channel.port2.postMessage(event.data); };
  channel.port1.onmessage = function (event) { transport.onAnswer(event.data[2]); };
  transport.send = function (b, n) { channel.port1.postMessage(["echo", b, n]); };
  return transport;
}

// Milliseconds for count round trips one after another.
function sequential(transport, b, count, finished) {
  let i = 0;
  const started = performance.now();
  transport.onAnswer = function () {
    if (++i === count) finished(performance.now() - started);
    else transport.send(b, i);
  };
  transport.send(b, 0);
}

function pipelined(transport, count, finished) {
  let answers = 0;
  const started = performance.now();
  transport.onAnswer = function () {
    if (++answers === count) finished(count / ((performance.now() - started) / 1000));
  };
  for (let i = 0; i < count; ++i) transport.send("pipe", i);
}

function measure(name, transport, next) {
  sequential(transport, "warm", 1000, function () {
    sequential(transport, "seq", COUNT, function (total) {
      pipelined(transport, COUNT, function (perSecond) {
        const bulk = "0123456789abcdef".repeat(BULK_BYTES / 16);
        sequential(transport, bulk, 2, function () {
          sequential(transport, bulk, BULK_ROUNDS, function (bulkTotal) {
            report(name, {mean: total * 1000 / COUNT, perSecond: perSecond,
                          bulkMBPerSecond: BULK_ROUNDS * BULK_BYTES / 1e6 / (bulkTotal / 1000)});
            transport.close();
            next();
          });
        });
      });
    });
  });
}

measure("core", coreTransport(), function () { measure("channel", channelTransport(), done); });
</script>
""" % (COUNT, BULK_BYTES, BULK_ROUNDS))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def run(ctypes_queues):
    """One program run: the page's reports and the round trips the Core timed."""
    demo = pavo_e2e.BUILD_DIR / "bin" / "Core" / "Code" / "quorax"
    with tempfile.TemporaryDirectory(prefix="pavo-bench-core-") as core:
        startup = Path(core) / "Code" / "quorax" / "startup.py"
        startup.parent.mkdir(parents=True)
        startup.write_text(BENCH_CORE % (str(demo), str(demo / "startup.py"), ctypes_queues))
        with pavo_e2e.Session(page=PAGE, config={"core_directory": core}) as session:
            process = session.start()
            session.wait_done(limit=180)
            session.wait_exit(process)
            reports = session.reports()
            arrivals = [int(t) for t in session.read("echo-arrivals.txt").split()]
    rounds = [(b - a) / 1000.0 for a, b in zip(arrivals, arrivals[1:])]
    return reports, rounds


def show(label, reports, rounds):
    core, channel = reports["core"], reports["channel"]
    median, p99 = statistics.median(rounds), percentile(rounds, 0.99)
    print("core echo through the real program, %s, %d messages (%d round trips timed by the Core)"
          % (label, COUNT, len(rounds)))
    print("  sequential: median %.1f us, p99 %.1f us, mean %.1f us; %.2f of the %.0f us goal"
          % (median, p99, core["mean"], median / GOAL_MEDIAN_US, GOAL_MEDIAN_US))
    print("  sequential mean: %.2fx the MessageChannel echo (%.1f us)"
          % (core["mean"] / channel["mean"], channel["mean"]))
    print("  pipelined: %.0f round trips/s; %.2fx the MessageChannel echo (%.0f/s); %.2fx the %.0f/s goal;"
          " %.2fx the Electron echo (%.0f/s)"
          % (core["perSecond"], core["perSecond"] / channel["perSecond"], channel["perSecond"],
             core["perSecond"] / GOAL_PER_SECOND, GOAL_PER_SECOND, core["perSecond"] / ELECTRON_PER_SECOND,
             ELECTRON_PER_SECOND))
    print("  1 MiB text part round trip: %.0f MB/s (MessageChannel %.0f MB/s)"
          % (core["bulkMBPerSecond"], channel["bulkMBPerSecond"]))
    return median, core["perSecond"], core["bulkMBPerSecond"]


def main():
    slow = show("ctypes queues", *run(True))
    fast = show("_mmsg queues", *run(False))
    print("core echo ratios, _mmsg against ctypes in this run: sequential median %.2fx (goal <= %.1f), "
          "pipelined %.2fx (goal >= %.1f); 1 MiB round trip %.0f MB/s (goal >= %.0f)"
          % (fast[0] / slow[0], GOAL_MEDIAN_RATIO, fast[1] / slow[1], GOAL_PIPELINED_RATIO, fast[2],
             GOAL_BULK_MB_PER_SECOND))


if __name__ == "__main__":
    main()
