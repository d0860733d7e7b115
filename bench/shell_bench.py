"""Benchmarks of the real program under Xvfb (needs a built pavo: PAVO_BUILD_DIR, default build/).

- start-up: exec to the default page's load event, median of 5 (goal: at most 0.4 s);
- scheme: a page fetching a 64 MiB file over pavo:// against the same file over a loopback HTTP
  server in the same run, as a ratio (goal: at least 0.8);
- native call: a page calling _pavo.getVersion() 100,000 times, ns per call (goal: under 2 us).
"""

import http.server
import os
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from pavo_e2e import Session, page  # noqa: E402

RUNS = 5
BIG = 64 * 1024 * 1024
CALLS = 100000


def startup():
    body = "<script>addEventListener('load', function () { report('loaded', Date.now() / 1000); done(); });</script>"
    times = []
    for _ in range(RUNS):
        with Session(page=page(body)) as session:
            session.prepare_data()
            started = time.time()
            process = session.start()
            session.wait_done()
            times.append(session.reports()["loaded"] - started)
            session.wait_exit(process)
    median = statistics.median(times)
    print("start-up to load: median %.3f s of %d (goal <= 0.4 s): %s"
          % (median, RUNS, "met" if median <= 0.4 else "NOT met"))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        super().end_headers()

    def log_message(self, *args):
        pass


def scheme_throughput():
    with Session() as session:
        data = session.prepare_data()
        (data / "big.bin").write_bytes(os.urandom(1024 * 1024) * (BIG // (1024 * 1024)))
        handler = lambda *a, **k: QuietHandler(*a, directory=str(data), **k)  # noqa: E731
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        http_url = "http://127.0.0.1:%d/big.bin" % server.server_address[1]
        body = """<script>
        async function time(url) {
          const start = performance.now();
          const reader = (await fetch(url, {cache: "no-store"})).body.getReader();
          let total = 0;
          for (;;) { const part = await reader.read(); if (part.done) break; total += part.value.length; }
          return {seconds: (performance.now() - start) / 1000, bytes: total};
        }
        (async function () {
          await time("pavo://userdata/big.bin");            // warm both paths once
          await time("%s");
          const results = {pavo: [], http: []};
          for (let i = 0; i < 3; i++) {
            results.pavo.push(await time("pavo://userdata/big.bin"));
            results.http.push(await time("%s"));
          }
          report("scheme", results);
          done();
        })();
        </script>""" % (http_url, http_url)
        session.write_page("index.html", page(body))
        (session.home / ".pavoconfig").write_text('{"debug": true}')
        process = session.start()
        session.wait_done(120)
        session.wait_exit(process)
        server.shutdown()
        results = session.reports()["scheme"]

    def rate(runs):
        assert all(run["bytes"] == BIG for run in runs), runs
        return statistics.median(BIG / run["seconds"] / 1e6 for run in runs)

    pavo_rate, http_rate = rate(results["pavo"]), rate(results["http"])
    ratio = pavo_rate / http_rate
    print("scheme: pavo:// %.0f MB/s, loopback HTTP %.0f MB/s, ratio %.2f (goal >= 0.8): %s"
          % (pavo_rate, http_rate, ratio, "met" if ratio >= 0.8 else "NOT met"))


def native_calls():
    body = """<script>
    const version = _pavo.getVersion();
    const plain = { getVersion() { return version; } };
    function time(object) {
      let s;
      const start = performance.now();
      for (let i = 0; i < %d; i++) s = object.getVersion();
      return (performance.now() - start) * 1e6 / %d;
    }
    time(_pavo);
    time(plain);
    report("calls", {native: time(_pavo), plain: time(plain)});
    done();
    </script>""" % (CALLS, CALLS)
    with Session(page=page(body)) as session:
        session.prepare_data()
        process = session.start()
        session.wait_done(120)
        session.wait_exit(process)
        calls = session.reports()["calls"]
    ns = calls["native"]
    print("native call _pavo.getVersion() in the page: %.0f ns per call over %d (goal < 2000 ns): %s; "
          "ratio %.0f of a plain JS function (%.1f ns)"
          % (ns, CALLS, "met" if ns < 2000 else "NOT met", ns / max(calls["plain"], 0.1), calls["plain"]))


if __name__ == "__main__":
    startup()
    scheme_throughput()
    native_calls()
