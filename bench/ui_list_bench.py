"""The mail list's rendering in the real program under Xvfb (needs a built pavo: PAVO_BUILD_DIR,
default build/): a virtual list of 1,000,000 rows scrolled in small steps and in jumps, drawn by
the page's own keyed updates (maillist.js) and, for comparison, by lit-html from demo/ui's
node_modules (npm ci there first). Per scroll step: the time to draw and lay out, median and
worst (goal: no step over 50 ms); the rows in the page; the renderer's memory at 1,000 and at
1,000,000 rows (goal: no growth with the folder).
"""

import json
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from pavo_e2e import Session, page  # noqa: E402

UI = Path(__file__).resolve().parents[1] / "demo" / "ui"
STEPS = 400

BODY = """
<style>
#scroller { height: 600px; width: 500px; overflow: auto; position: relative; }
.mail-spacer { position: relative; }
ul { list-style: none; margin: 0; padding: 0; position: absolute; top: 0; left: 0; right: 0; }
li { position: absolute; left: 0; right: 0; height: 48px; box-sizing: border-box; overflow: hidden;
     white-space: nowrap; border-bottom: 1px solid #ddd; }
</style>
<div id="scroller"><ul id="list" role="listbox"></ul></div>
<script src="maillist.js"></script>
<script type="module">
import { html, render } from "./lit-html/lit-html.js";
import { repeat } from "./lit-html/directives/repeat.js";
const scroller = document.getElementById("scroller");
const list = document.getElementById("list");
const STEPS = %(steps)d;
// Rows come in pages of 100, as from the Core; only pages near the view are kept.
const pages = new Map();
let total = 0;
function item(index) {
  const at = Math.floor(index / 100);
  let rows = pages.get(at);
  if (!rows) {
    rows = Array.from({ length: 100 }, (_, i) => ({ number: at * 100 + i + 1, fromName: "Sender " + (at * 100 + i),
      subject: "A subject line of some length, number " + (at * 100 + i), time: 1700000000 + at * 100 + i,
      unread: (at + i) %% 3 === 0 }));
    pages.set(at, rows);
    if (pages.size > 30) pages.delete(pages.keys().next().value);
  }
  return index < total ? rows[index %% 100] : undefined;
}
function fill(element, row) {
  element.className = "mail-item" + (row && row.unread ? " unread" : "");
  element.textContent = row ? row.fromName + " · " + row.subject : "";
}
const own = PavoMailList.create({ scroller, list, count: () => total, item, key: (row) => "m" + row.number,
  draw: (element, row) => fill(element, row) });

// The same window drawn by lit-html: keyed by the same keys, positioned the same way.
const ROW = 48;
function litRender() {
  const top = scroller.scrollTop;
  const first = Math.max(0, Math.floor(top / ROW) - 12);
  const last = Math.min(total - 1, Math.ceil((top + scroller.clientHeight) / ROW) + 12);
  const rows = [];
  for (let i = first; i <= last; i++) rows.push([i, item(i)]);
  render(repeat(rows, ([, row]) => "m" + row.number, ([i, row]) =>
    html`<li role="option" class=${"mail-item" + (row.unread ? " unread" : "")} aria-posinset=${i + 1}
      style=${"transform:translateY(" + i * ROW + "px)"}>${row.fromName + " · " + row.subject}</li>`), list);
}
const spacer = list.parentElement;

function time(draw) {
  const times = [];
  // Small steps (a wheel's turn), then jumps across the list.
  for (let step = 0; step < STEPS; step++) {
    const jump = ((step * 7919) %% STEPS) / STEPS;
    const target = step < STEPS / 2 ? step * 120 : Math.floor(jump * (spacer.offsetHeight - 600));
    const start = performance.now();
    scroller.scrollTop = target;
    draw();
    void list.getBoundingClientRect().height;
    void document.body.offsetHeight;
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { median: times[times.length >> 1], worst: times[times.length - 1], rows: list.children.length };
}
function memory() { return Number(_pavo.getMemoryInfo()); }

total = 1000;
time(own.render);
const small = memory();
total = 1000000;
pages.clear();
const mine = time(own.render);
const big = memory();
const again = [];
for (let run = 0; run < 4; run++) {
  time(own.render);
  again.push(memory());
}
list.replaceChildren();
spacer.style.height = Math.min(total * ROW, 8000000) + "px";
const lit = time(litRender);
report("list", { mine, lit, memory: { rows1000: small, rows1000000: big, again: again } });
done();
</script>
"""


def main():
    lit = UI / "node_modules" / "lit-html"
    if not lit.is_dir():
        sys.exit("lit-html is missing: run npm ci in demo/ui")
    with Session(page=page(BODY % {"steps": STEPS})) as session:
        shutil.copy(UI / "maillist.js", session.pages / "maillist.js")
        shutil.copytree(lit, session.pages / "lit-html")
        session.prepare_data()
        process = session.start()
        session.wait_done(180)
        session.wait_exit(process)
        result = session.reports()["list"]
    print(json.dumps(result))
    for name in ("mine", "lit"):
        entry = result[name]
        print("%s: a scroll step drawn and laid out in %.2f ms (median), %.2f ms at worst (goal <= 50 ms: %s); "
              "%d rows in the page" % ("keyed by hand" if name == "mine" else "lit-html", entry["median"],
                                       entry["worst"], "met" if entry["worst"] <= 50 else "NOT met", entry["rows"]))
    memory = result["memory"]
    again = ", ".join(str(value) for value in memory["again"])
    print("renderer memory after the same scrolling: %d KiB at 1,000 rows, %d KiB at 1,000,000 rows, then %s KiB "
          "after scrolling those again" % (memory["rows1000"], memory["rows1000000"], again))


if __name__ == "__main__":
    main()
