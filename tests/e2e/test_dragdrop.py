"""Files dragged onto the bundled page with the pointer, from a small GTK window that offers
them as a file manager does: a file dropped on the open composer is attached (name and size
shown, saved with the draft, beside one from the open dialog), one too large is refused with the
reason; a web address dropped there, or a file dropped anywhere else, changes nothing and opens
nothing."""

import email
import email.policy
import json
import select
import subprocess
import sys
import time
from pathlib import Path

from bundled_page import bundled_session, sample
from desktop_helpers import answer_dialog, find_window, xdotool
from pavo_e2e import NO_SEAT, TIME_LIMIT, window_geometry, x11_only
from test_mail import wait_report

SOURCE = Path(__file__).with_name("drag_source.py")

# Reports where the list and the composer's text are (viewport centres), every dragover with
# its point, the first error the page shows, and the attachment list once it has a row, with
# where the Attach button is then; with a second row it saves the draft.
DRIVER = """
<script>
(function () {
  const list = document.getElementById("mailList");
  const pane = document.getElementById("mailComposePane");
  const form = document.getElementById("mailComposeForm");
  const files = document.getElementById("mailComposeFiles");
  const centre = (element) => {
    const r = element.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };
  const places = () => ({list: centre(list), body: centre(form.elements.body), inner: [innerWidth, innerHeight]});
  let overs = 0;
  window.addEventListener("dragover", (event) => {
    overs += 1;
    report("over", {n: overs, at: [event.clientX, event.clientY]});
  });
  function waitFor(test, then) {
    const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 50);
  }
  // What each row says of its file; its Remove button is not part of that.
  const rows = () => Array.from(files.children, (item) => {
    const copy = item.cloneNode(true);
    copy.querySelectorAll("button").forEach((button) => button.remove());
    return copy.textContent.trim();
  });
  const alert = document.getElementById("mailAlert");
  waitFor(() => alert.textContent, () => report("alert", alert.textContent));
  waitFor(() => list.children.length >= 3, function () {
    report("listed", places());
    waitFor(() => !pane.hidden, function () {
      report("composing", places());
      waitFor(() => files.children.length > 0, function () {
        report("attached", {files: rows(), body: form.elements.body.value, href: location.href,
                            attach: centre(document.getElementById("mailAttach"))});
        waitFor(() => files.children.length > 1, function () {
          form.requestSubmit();
          waitFor(() => document.getElementById("mailComposeResult").textContent === "Draft saved",
                  () => report("saved", rows()));
        });
      });
    });
  });
})();
</script>
"""


class DragSource:
    """The drag source window, placed below the main window, and the pointer that drags from it
    to points of the page's viewport, whose top left corner is at `view` on the screen."""

    def __init__(self, session, view):
        self.session = session
        self.view = view
        self.process = subprocess.Popen([sys.executable, str(SOURCE)], env=session.environment(), text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
        session.processes.append(self.process)
        assert self.expect("ready"), "the drag source did not show"
        window = find_window(session, "pavo-drag-source")
        xdotool(session, "windowmove", "--sync", window, "20", "880")
        place = window_geometry(session.environment(), window)
        self.point = (place["X"] + place["WIDTH"] // 2, place["Y"] + place["HEIGHT"] // 2)

    def hover(self, to, client):
        """Holds the pointer at the screen point until the page reports a dragover there. The
        pointer moves by a pixel now and then: a source sends no position while it waits for
        the answer to the one before, and may drop the last one."""
        seen = self.session.reports().get("over", {"n": 0})["n"]
        deadline = time.monotonic() + TIME_LIMIT
        nudge = 0
        while time.monotonic() < deadline:
            xdotool(self.session, "mousemove", str(to[0]), str(to[1] + nudge))
            nudge ^= 1
            settle = time.monotonic() + 0.5
            while time.monotonic() < settle:
                over = self.session.reports().get("over", {"n": 0})
                if over["n"] > seen and all(abs(a - b) <= 1 for a, b in zip(over["at"], client)):
                    return
                time.sleep(0.05)
        raise AssertionError("timed out waiting for a dragover at %s; the last was %s"
                             % (client, self.session.reports().get("over")))

    def expect(self, line, limit=TIME_LIMIT):
        """Whether the source says the line within the limit; what it says before is passed over
        (the end of a press that began no drag in time)."""
        deadline = time.monotonic() + limit
        while True:
            ready, _, _ = select.select([self.process.stdout], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                return False
            if self.process.stdout.readline().strip() == line:
                return True

    def begin(self, towards):
        """Presses on the source and moves off it until a drag begins. Now and then the press
        after a drop begins none (the source is still busy with the drop before): it is let go
        and made again."""
        for _ in range(3):
            xdotool(self.session, "mousemove", "--sync", *map(str, self.point))
            xdotool(self.session, "mousedown", "1")
            xdotool(self.session, "mousemove", *map(str, towards))
            # A third of the harness's limit each: a loaded machine may take seconds to begin one.
            if self.expect("begin", TIME_LIMIT / 3):
                return
            xdotool(self.session, "mouseup", "1")
        raise AssertionError("no drag began from the source")

    def drag(self, uris, client):
        """Drags the URIs to the viewport's point and lets go once the page has seen the pointer
        there twice (so the engine has answered the drag's first position there)."""
        self.process.stdin.write(json.dumps(uris) + "\n")
        self.process.stdin.flush()
        assert self.expect("set")
        to = (self.view[0] + client[0], self.view[1] + client[1])
        steps = 12
        path = [(self.point[0] + (to[0] - self.point[0]) * i // steps,
                 self.point[1] + (to[1] - self.point[1]) * i // steps) for i in range(1, steps + 1)]
        self.begin(path[0])
        for x, y in path[1:]:
            xdotool(self.session, "mousemove", str(x), str(y))
        self.hover(to, client)
        # Once more: the engine has answered the first position there when the next one comes.
        self.hover((to[0] + 2, to[1]), (client[0] + 2, client[1]))
        xdotool(self.session, "mouseup", "1")
        assert self.expect("end"), "the drag did not end"


@x11_only(NO_SEAT + ", and a drag needs the seat's pointer and data device")
def test_a_file_dropped_on_the_composer_is_attached_and_other_drops_change_nothing():
    with bundled_session(DRIVER) as session:
        sample.make_maildir(str(session.home / "Maildir"), 3)
        note = session.root / "note for Ann.txt"
        note.write_text("hello drop")
        elsewhere = session.root / "elsewhere.txt"
        elsewhere.write_text("not for the draft")
        session.start()
        listed = wait_report(session, "listed")
        window = window_geometry(session.environment(), find_window(session, "Pavo"))
        # The view fills the window below the menu bar.
        source = DragSource(session, (window["X"] + window["WIDTH"] - listed["inner"][0],
                                      window["Y"] + window["HEIGHT"] - listed["inner"][1]))
        # No composer open: nothing happens.
        source.drag([elsewhere.as_uri()], listed["list"])
        assert session.wait_exit(session.start("mailto:ann@example.org")) == 0
        composing = wait_report(session, "composing")
        # A web address on the composer's text, and a file beside the open composer.
        source.drag(["https://example.org/paper.pdf"], composing["body"])
        source.drag([elsewhere.as_uri()], composing["list"])
        # A file too large to attach is refused at once, with the reason.
        big = session.root / "disc.iso"
        with open(big, "wb") as stream:
            stream.truncate(50 * 1024 * 1024 + 1)
        source.drag([big.as_uri()], composing["body"])
        assert wait_report(session, "alert") == "disc.iso is larger than 50 MB and cannot be attached."
        source.drag([note.as_uri()], composing["body"])
        attached = wait_report(session, "attached")
        # Only the last drop counts: the earlier ones reached the page before it.
        assert attached["files"] == ["note for Ann.txt 10 bytes · not saved yet"]
        assert attached["body"] == ""
        assert attached["href"].startswith("pavo://resources/")
        # The open dialog's files take the same way, sized as well.
        report = session.root / "report.pdf"
        report.write_bytes(b"%PDF" + b"x" * 2044)
        xdotool(session, "mousemove", *(str(v + c) for v, c in zip(source.view, attached["attach"])), "click", "1")
        answer_dialog(session, "Attach files", str(report))
        assert wait_report(session, "saved") == ["note for Ann.txt 10 bytes", "report.pdf 2.0 KB"]
        session.screenshot("composer-dropped-file")
        (draft,) = (session.home / "Maildir" / ".Drafts" / "cur").iterdir()
        message = email.message_from_bytes(draft.read_bytes(), policy=email.policy.default)
        parts = [(part.get_filename(), len(part.get_content())) for part in message.iter_attachments()]
        assert parts == [("note for Ann.txt", 10), ("report.pdf", 2048)]
