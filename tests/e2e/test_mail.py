"""The bundled mail client in the real program: the demo page and the demo Core on a generated
Maildir of a few hundred messages. The page lists them, shows a hostile HTML mail as text,
opens and marks a message read (the file is renamed on disk), shows a message delivered while it
runs and raises one notification for it; the launcher badge follows the unread count. A
screenshot of the window is kept as an artefact."""

import os
import re
import time

import pytest

from bundled_page import bundled_session, sample
from desktop_bus import FakeNotifications, Launcher

COUNT = 300
HOSTILE = (b"From: Mallory <mallory@example.org>\nSubject: Hostile markup\nContent-Type: text/html\n\n"
           b"<p>Visible words</p><img src=x onerror=\"window.pwned = 'img'\">"
           b"<script>window.pwned = 'script';</script>\n")
FRESH = b"From: Tester <tester@example.org>\nSubject: Fresh from the test\n\nJust delivered.\n"

# Drives the real page as a person would, with the keyboard, and reports what it sees.
DRIVER = """
<script>
(function () {
  const list = document.getElementById("mailList");
  const view = document.getElementById("mailView");
  const status = document.getElementById("mailStatus");
  const key = (k) => document.body.dispatchEvent(new KeyboardEvent("keydown", {key: k, bubbles: true}));
  const subjectOf = (item) => item.querySelector(".mail-subject").textContent;
  function waitFor(test, then) {
    const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 50);
  }
  const opened = (subject) => () => view.querySelector("h2") && view.querySelector("h2").textContent === subject;
  waitFor(() => list.children.length >= 100 && / 301 messages/.test(status.textContent), function () {
    report("listed", {items: list.children.length, first: subjectOf(list.children[0]),
                      second: subjectOf(list.children[1]), unread: list.querySelectorAll(".unread").length,
                      status: status.textContent});
    key("j"); key("Enter");
    waitFor(opened("Hostile markup"), function () {
      report("hostile", {body: view.querySelector(".mail-body").textContent,
                         markup: view.querySelectorAll("img, script, p").length, pwned: window.pwned || null});
      key("j"); key("Enter");
      const second = list.children[1];
      waitFor(() => opened(subjectOf(second))() && !second.classList.contains("unread"), function () {
        report("opened", {number: Number(view.dataset.number), subject: view.querySelector("h2").textContent,
                          body: view.querySelector(".mail-body").textContent, status: status.textContent});
        const started = Date.now();
        waitFor(() => subjectOf(list.children[0]) === "Fresh from the test", function () {
          report("arrived", {ms: Date.now() - started, status: status.textContent,
                             stillOpen: view.querySelector("h2").textContent,
                             selected: list.querySelector("[aria-selected=true] .mail-subject").textContent});
        });
      });
    });
  });
})();
</script>
"""


def wait_report(session, name):
    session.wait_for(lambda: name in session.reports(), "the page's %r report" % name)
    return session.reports()[name]


@pytest.fixture
def session():
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    with bundled_session(DRIVER) as session:
        yield session


def unread_shown(status):
    return int(re.search(r"(\d+) unread", status).group(1))


def wait_badges(session, launcher, counts):
    """The launcher's updates so far begin with counts."""
    session.wait_for(lambda: len(launcher.counts()) >= len(counts), "the badge updates %r" % counts)
    assert launcher.counts()[:len(counts)] == counts


def test_mail_client_lists_opens_marks_read_and_shows_new_mail(session):
    maildir = session.home / "Maildir"
    sample.make_maildir(str(maildir), COUNT)
    sample.deliver(str(maildir), "1800000000.M1P1.hostile", HOSTILE)
    with FakeNotifications(session.root / "notifications.jsonl") as daemon, \
            Launcher(session.root / "launcher.jsonl") as launcher:
        session.start()
        listed = wait_report(session, "listed")
        assert listed["items"] == 100
        assert listed["first"] == "Hostile markup"
        assert listed["second"].endswith("(#%d)" % (COUNT - 1))
        assert "%s · 301 messages, 201 unread" % maildir in listed["status"]
        # The launcher shows the count the page shows, and each message read takes one off.
        first = unread_shown(listed["status"])
        wait_badges(session, launcher, [first])

        hostile = wait_report(session, "hostile")
        assert hostile == {"body": "Visible words", "markup": 0, "pwned": None}
        wait_badges(session, launcher, [first, first - 1])

        opened = wait_report(session, "opened")
        name = sample.unique_name(COUNT - 1)
        assert opened["number"] == COUNT
        assert "Hello," in opened["body"]
        assert not (maildir / "new" / name).exists()
        assert (maildir / "cur" / (name + ":2,S")).exists()
        assert (maildir / "cur" / "1800000000.M1P1.hostile:2,S").exists()
        assert "199 unread" in opened["status"]
        wait_badges(session, launcher, [first, first - 1, unread_shown(opened["status"])])

        assert daemon.shown() == []
        sample.deliver(str(maildir), "1800000100.M1P1.fresh", FRESH)
        arrived = wait_report(session, "arrived")
        assert arrived["ms"] < 5000
        assert "302 messages, 200 unread" in arrived["status"]
        assert arrived["stillOpen"] == opened["subject"] and arrived["selected"] == opened["subject"]
        wait_badges(session, launcher, [first, first - 1, first - 2, unread_shown(arrived["status"])])
        session.wait_for(lambda: daemon.shown(), "the notification")
        time.sleep(1.5)  # a second notification would come with the next poll
        assert daemon.shown() == [["New mail", "Tester: Fresh from the test"]]
        # One update for each change of the count, all for the program's own launcher entry.
        assert launcher.lines() == [["application://pavo.desktop", count, True] for count in (201, 200, 199, 200)]

        assert session.screenshot("mail-client").stat().st_size > 10000
        debug = session.read("python-debug.log")
        assert "Traceback" not in debug and "fixhash is not available" not in debug


COMPOSE_DRIVER = """
<script>
(function () {
  const pane = document.getElementById("mailComposePane");
  const form = document.getElementById("mailComposeForm");
  const result = document.getElementById("mailComposeResult");
  const timer = setInterval(function () {
    if (pane.hidden) return;
    clearInterval(timer);
    report("compose", {to: form.elements.to.value, subject: form.elements.subject.value,
                       body: form.elements.body.value});
    form.elements.body.value += "\\nWritten in the test.";
    form.querySelector("button[type=submit]").click();
    const saved = setInterval(function () {
      if (result.textContent.indexOf("Saved as a draft: ") !== 0) return;
      clearInterval(saved);
      report("saved", result.textContent);
    }, 50);
  }, 50);
})();
</script>
"""


def test_mailto_from_a_second_instance_opens_the_composer_and_saves_a_draft():
    with bundled_session(COMPOSE_DRIVER) as session:
        maildir = session.home / "Maildir"
        sample.make_maildir(str(maildir), 3)
        session.start()
        session.wait_for(lambda: "Got connection from Python on signal socket." in session.read("pavo-browser.log"),
                         "the first instance's Core")
        second = session.start("mailto:ann@example.org?subject=Hello%20there&body=Line%201%0ALine%202")
        assert session.wait_exit(second) == 0
        compose = wait_report(session, "compose")
        assert compose == {"to": "ann@example.org", "subject": "Hello there", "body": "Line 1\nLine 2"}
        saved = wait_report(session, "saved")
        path = maildir / saved[len("Saved as a draft: "):]
        assert path.parent == maildir / ".Drafts" / "cur" and path.name.endswith(":2,DS")
        text = path.read_text()
        assert "To: ann@example.org\n" in text and "Subject: Hello there\n" in text
        assert "Line 1\nLine 2\nWritten in the test." in text
