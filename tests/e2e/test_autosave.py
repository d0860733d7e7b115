"""The composer never loses what was typed, in the real program with the bundled page and Core.
A driver in the page types at a steady rate into a new message, a reply (at the top, above the
quote) and a draft reopened from Drafts; the program is killed, or its web process alone (which
the Core runs in), at random moments and at the moment a save is being written; SIGTERM and
SIGHUP end it. After the restart or the reload the composer opens again with its draft, which
holds at least everything typed up to 2 s before the end, and there is one draft, never two.
The caret never moves while the draft saves itself. A save on a full disk keeps the text in the
composer, says so, and saves once there is room again."""

import json
import os
import random
import re
import signal
import threading
import time

import pytest

from bundled_page import bundled_session, sample
from quorax.mail import drafts
from pavo_e2e import Session
from test_small_disk import SmallDisk

# What the driver types: numbered words, so that any prefix can be told from a damaged text.
TYPED = "".join("%05d " % number for number in range(20000))
REPLY_REST = "\n\nOn Mon, 1 Jan 2024, Ann wrote:\n> The original words.\n> Second line."
REOPENED_BODY = "Written before, kept in Drafts.\n"
INTERVAL_MS = 20
LOST_AT_MOST = 2.0
RECOVERED = "A message you were writing was recovered."

DRIVER = """
<script src="case.js"></script>
<script>
(function () {
  const get = (id) => document.getElementById(id);
  const subjects = () => Array.from(get("mailList").children,
                                    (item) => item.querySelector(".mail-subject").textContent);
  function waitFor(test, then) {
    const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 20);
  }
  const form = get("mailComposeForm");
  const body = form.elements.body;
  const composer = () => PavoMailPage.composer();

  function type(text) {
    let count = 0;
    let caret = body.selectionStart;
    let moved = 0;
    report(CASE.name + "-typing", {at: Date.now()});
    const typing = setInterval(function () {
      // Nothing but this typing moves the caret or takes the focus.
      if (body.selectionStart !== caret || body.selectionEnd !== caret || document.activeElement !== body) moved++;
      body.setRangeText(text[count], caret, caret, "end");
      body.dispatchEvent(new InputEvent("input", {bubbles: true, inputType: "insertText", data: text[count]}));
      caret++;
      count++;
      if (count % 5 === 0) report(CASE.name + "-typed", {count: count, at: Date.now(), moved: moved});
    }, CASE.interval);
  }

  function start() {
    if (CASE.mode === "new") {
      get("mailCompose").click();
      form.elements.to.value = "bob@example.org";
      form.elements.subject.value = CASE.name;
      form.elements.subject.dispatchEvent(new Event("input", {bubbles: true}));
      body.focus();
      type(CASE.text);
    } else if (CASE.mode === "reply") {
      composer().open({to: "ann@example.org", subject: CASE.name, body: CASE.rest});
      body.focus();
      body.setSelectionRange(0, 0);
      type(CASE.text);
    } else {
      get("mailFolders").querySelector("[data-folder=Drafts]").click();
      waitFor(() => subjects().includes(CASE.name), function () {
        get("mailList").children[subjects().indexOf(CASE.name)].click();
        waitFor(() => form.elements.subject.value === CASE.name, function () {
          body.focus();
          body.setSelectionRange(body.value.length, body.value.length);
          type(CASE.text);
        });
      });
    }
  }

  waitFor(() => /^Core ready/.test(get("mailStatus").textContent) && subjects().length > 0, function () {
    composer().recover().then(function (found) {
      if (!found) return start();
      const tabs = get("mailDrafts").children;
      report(CASE.name + "-recovered", {found: found, subject: form.elements.subject.value, body: body.value,
                                        note: get("mailComposeResult").textContent,
                                        tabs: tabs.length, status: get("mailStatus").textContent});
      // Closed again: each stays one draft, and the next start opens none of them.
      const close = () => {
        if (get("mailComposePane").hidden) {
          report(CASE.name + "-closed", true);
          return done();
        }
        get("mailDiscard").click();
        waitFor(() => get("mailComposePane").hidden || get("mailComposeForm").elements.subject.value !==
          CASE.name, close);
      };
      close();
    });
  });
})();
</script>
"""


def descendants(pid):
    """The processes of pavo's session (it starts in one of its own): itself and its web processes."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getsid(int(entry)) == pid:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def web_process(pid):
    for child in descendants(pid):
        try:
            with open("/proc/%d/cmdline" % child, "rb") as stream:
                if b"WebKitWebProcess" in stream.read():
                    return child
        except OSError:
            pass
    return None


def drafts_named(maildir, subject):
    """The bodies of the drafts on disk with this subject (cur and new: tmp/ holds only what is
    being written)."""
    found = []
    for subdir in ("cur", "new"):
        directory = maildir / ".Drafts" / subdir
        for name in sorted(os.listdir(directory)) if directory.is_dir() else []:
            fields = drafts.read_draft(str(directory / name))
            if fields["subject"] == subject:
                found.append(fields["body"])
    return found


class Typing:
    """The driver's progress reports, read as they come: a new web process starts the page's log
    afresh, and what the killed one said must not go with it."""

    MARKER = re.compile(r"CONSOLE LOG E2E (\S+)-typed (\{.*\})$")

    def __init__(self, session):
        self.path = session.data_dir / "pavo-render-out.log"
        self.entries = {}
        self.offset = 0
        self.stopped = threading.Event()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped.wait(0.01):
            try:
                with open(self.path, "rb") as stream:
                    if os.fstat(stream.fileno()).st_size < self.offset:
                        self.offset = 0
                    stream.seek(self.offset)
                    data = stream.read()
            except OSError:
                continue
            complete = data.rfind(b"\n") + 1
            self.offset += complete
            for line in data[:complete].decode(errors="replace").splitlines():
                match = self.MARKER.search(line)
                if match:
                    with self.lock:
                        self.entries.setdefault(match.group(1), []).append(json.loads(match.group(2)))

    def before(self, name, moment):
        """How many characters had been typed by moment (seconds since the epoch)."""
        with self.lock:
            return max([entry["count"] for entry in self.entries.get(name, []) if entry["at"] / 1000.0 <= moment],
                       default=0)

    def moved(self, name):
        with self.lock:
            return max([entry["moved"] for entry in self.entries.get(name, [])], default=0)

    def started(self, name):
        with self.lock:
            return bool(self.entries.get(name))

    def stop(self):
        self.stopped.set()
        self.thread.join()


def reported(session, name):
    return session.reports().get(name)


class Writer:
    """One session: a Maildir of a few messages, the page's driver, and pavo started again and
    again on the same data."""

    def __init__(self, session):
        self.session = session
        self.maildir = session.home / "Maildir"
        sample.make_maildir(str(self.maildir), 3)
        self.process = None
        self.typing = Typing(session)

    def case(self, name, mode):
        case = {"name": name, "mode": mode, "interval": INTERVAL_MS, "text": TYPED,
                "rest": REPLY_REST if mode == "reply" else ""}
        if mode == "reopen":
            sample.deliver(str(self.maildir / ".Drafts"), "1700000000.M1P1Q1.%s:2,DS" % name,
                           ("To: ann@example.org\nSubject: %s\n\n%s" % (name, REOPENED_BODY)).encode(), "cur")
        self.session.write_page("case.js", "window.CASE = %s;" % json.dumps(case))

    def start(self):
        self.process = self.session.start()
        return self.process

    def wait_typing(self, name, least=0.5):
        self.session.wait_for(lambda: self.typing.started(name), "the driver typing")
        started = reported(self.session, name + "-typing")["at"] / 1000.0
        self.session.wait_for(lambda: time.time() > started + least, "some typing")

    def gone(self, pid):
        self.session.wait_for(lambda: not descendants(pid), "every process of the killed pavo to end")

    def expect_recovered(self, name, mode, ended_at, lost_at_most=LOST_AT_MOST):
        recovered = None

        def found():
            nonlocal recovered
            recovered = reported(self.session, name + "-recovered")
            return recovered is not None
        self.session.wait_for(found, "the composer of %s opened again" % name)
        body = recovered["body"]
        least = self.typing.before(name, ended_at - lost_at_most)
        assert least > 0 or lost_at_most < LOST_AT_MOST, "typing was seen"
        if mode == "new":
            typed = body
        elif mode == "reply":
            assert body.endswith(REPLY_REST), "the quote below the typing is whole"
            typed = body[:-len(REPLY_REST)]
        else:
            assert body.startswith(REOPENED_BODY.rstrip("\n")), "the text the draft had is kept"
            typed = body[len(REOPENED_BODY):]
        assert TYPED.startswith(typed), "the text is what was typed, in order, nothing damaged"
        assert len(typed) >= least, "%d typed up to %.0f s before the end, %d came back" % (
            least, lost_at_most, len(typed))
        assert recovered["subject"] == name and recovered["note"] == RECOVERED and recovered["tabs"] <= 1
        assert self.typing.moved(name) == 0, "the caret stayed where the typing left it"
        self.session.wait_for(lambda: reported(self.session, name + "-closed"), "the recovered composer closed")
        # A page loaded again after its web process ended may not close its own window.
        if "The web process ended; loading" in self.session.read("pavo-frame.log"):
            self.process.send_signal(signal.SIGTERM)
        assert self.session.wait_exit(self.process) == 0
        copies = drafts_named(self.maildir, name)
        assert len(copies) == 1, "one draft of %s, not %d" % (name, len(copies))
        assert copies[0] == body, "the draft holds what the composer showed"
        return len(typed), least


def kill_at_a_save(maildir, pid, limit=6.0):
    """SIGKILL the moment a draft is being written (its file in tmp/), else at the limit. Whether
    a save was hit."""
    tmp = maildir / ".Drafts" / "tmp"
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            if os.listdir(tmp):
                os.kill(pid, signal.SIGKILL)
                return True
        except FileNotFoundError:
            pass
    os.kill(pid, signal.SIGKILL)
    return False


MODES = ["new", "reply", "reopen"]


@pytest.fixture
def writer():
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    with bundled_session(DRIVER) as session:
        writer = Writer(session)
        try:
            yield writer
        finally:
            writer.typing.stop()


def test_killing_the_program_at_random_moments_and_during_saves_loses_at_most_two_seconds(writer):
    rng = random.Random(os.environ.get("PAVO_E2E_SEED", "autosave"))
    hits = 0
    for round_number, (mode, at_save) in enumerate([(mode, at_save) for at_save in (False, True) for mode in MODES]):
        name = "Kill-%d-%s" % (round_number, mode)
        writer.case(name, mode)
        process = writer.start()
        writer.wait_typing(name, least=rng.uniform(2.5, 6.0))
        if at_save:
            hits += kill_at_a_save(writer.maildir, process.pid)
        else:
            process.send_signal(signal.SIGKILL)
        ended = time.time()
        process.wait(10)
        writer.gone(process.pid)
        writer.start()
        writer.expect_recovered(name, mode, ended)
    print("kills that hit a save being written: %d of %d" % (hits, len(MODES)))


def test_killing_the_web_process_reloads_the_page_with_the_composer_and_its_text(writer):
    rng = random.Random(os.environ.get("PAVO_E2E_SEED", "web process"))
    for round_number, mode in enumerate(MODES + ["new"]):
        name = "Web-%d-%s" % (round_number, mode)
        writer.case(name, mode)
        process = writer.start()
        writer.wait_typing(name, least=rng.uniform(2.5, 6.0))
        web = web_process(process.pid)
        assert web is not None
        if round_number == len(MODES):
            hit = kill_at_a_save(writer.maildir, web)
            print("the last web process kill hit a save being written: %s" % hit)
        else:
            os.kill(web, signal.SIGKILL)
        writer.expect_recovered(name, mode, time.time())
        assert "The web process ended; loading" in writer.session.read("pavo-frame.log")


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP])
def test_a_termination_signal_saves_the_composer_before_the_program_ends(writer, number):
    name = "Signal-%d" % number
    writer.case(name, "reply")
    process = writer.start()
    writer.wait_typing(name, least=2.5)
    sent = time.time()
    process.send_signal(number)
    assert writer.session.wait_exit(process, limit=10) == 0
    assert time.time() - sent < 3.0 + 2.0, "the close is bounded"
    frame = writer.session.read("pavo-frame.log")
    assert "Got signal %d: closing as File > Exit does." % number in frame
    writer.gone(process.pid)
    writer.start()
    # The page saved in its beforeunload: what was typed until the signal came, give or take
    # the last keystrokes on their way.
    typed, least = writer.expect_recovered(name, "reply", sent, lost_at_most=0.2)
    assert typed >= least


HANGING_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
window.addEventListener("beforeunload", function () { const end = Date.now() + 60000; while (Date.now() < end) {} });
console.log("E2E loaded true");
</script></body></html>"""


def test_a_page_that_does_not_answer_is_closed_anyway_in_bounded_time():
    with Session() as session:
        session.write_page("index.html", HANGING_PAGE)
        config = json.loads((session.home / ".pavoconfig").read_text())
        config["ui_url"] = "pavo://resources/index.html"
        (session.home / ".pavoconfig").write_text(json.dumps(config))
        process = session.start()
        session.wait_for(lambda: "loaded" in session.reports(), "the page")
        sent = time.time()
        process.send_signal(signal.SIGTERM)
        assert session.wait_exit(process, limit=15) == 0
        assert time.time() - sent < 3.0 + 4.0 + 1.0, "the close limit, then the wait for the page's end"


FULL_DISK_DRIVER = """
<script>
(function () {
  const get = (id) => document.getElementById(id);
  const form = get("mailComposeForm");
  const body = form.elements.body;
  const state = () => ({body: body.value, saving: get("mailComposeAutosave").textContent,
                        alert: get("mailAlert").textContent, open: !get("mailComposePane").hidden});
  function waitFor(test, then) {
    const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 50);
  }
  // A step of the test: it writes the file beside the page.
  function flag(name, then) {
    fetch("flag-" + name).then((answer) => (answer.ok ? then() : setTimeout(() => flag(name, then), 100)),
                               () => setTimeout(() => flag(name, then), 100));
  }
  function typeMore(words) {
    body.setRangeText(words, body.value.length, body.value.length, "end");
    body.dispatchEvent(new Event("input", {bubbles: true}));
  }
  waitFor(() => /^Core ready/.test(get("mailStatus").textContent) && get("mailList").children.length > 0, function () {
    get("mailCompose").click();
    form.elements.subject.value = "On a full disk";
    form.elements.subject.dispatchEvent(new Event("input", {bubbles: true}));
    body.focus();
    typeMore("Saved while there was room.");
    waitFor(() => /^Saved at/.test(get("mailComposeAutosave").textContent), function () {
      report("saved", state());
      // The test fills the disk; then more is typed.
      flag("full", function () {
        typeMore(" Typed on a full disk.");
        waitFor(() => get("mailComposeAutosave").classList.contains("mail-autosave-failed"), function () {
          report("failed", state());
          flag("room", function () {
            waitFor(() => /^Saved at/.test(get("mailComposeAutosave").textContent), function () {
              report("saved-again", state());
              done();
            });
          });
        });
      });
    });
  });
})();
</script>
"""


def test_a_save_on_a_full_disk_keeps_the_text_says_so_and_saves_once_there_is_room():
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    with bundled_session(FULL_DISK_DRIVER) as session:
        disk = SmallDisk(session)
        try:
            # The Maildir is on the small disk too.
            maildir = session.home / ".local/share/Maildir"
            sample.make_maildir(str(maildir), 3)
            (session.home / "Maildir").symlink_to(maildir)
            session.start()
            session.wait_for(lambda: reported(session, "saved"), "the first autosave")
            disk.fill()
            session.write_page("flag-full", "1")
            session.wait_for(lambda: reported(session, "failed"), "the failed save shown")
            failed = reported(session, "failed")
            assert failed["body"] == "Saved while there was room. Typed on a full disk.", "the text stays"
            assert "No space left on device" in failed["saving"] and "No space left on device" in failed["alert"]
            assert "Your text stays in the composer." in failed["alert"]
            session.screenshot("autosave-full-disk")
            copies = drafts_named(maildir, "On a full disk")
            assert copies == ["Saved while there was room."], "the last save is whole"
            disk.free()
            session.write_page("flag-room", "1")
            session.wait_for(lambda: reported(session, "saved-again"), "the save once there is room")
            copies = drafts_named(maildir, "On a full disk")
            assert copies == ["Saved while there was room. Typed on a full disk."]
            assert session.wait_exit(session.processes[0]) == 0
        finally:
            for process in session.processes:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            disk.close()
