"""The bundled mail client in the real program: the demo page and the demo Core on generated
Maildirs. The page lists messages, shows an HTML mail in a sandboxed frame, opens and marks a
message read (the file is renamed on disk), shows a message delivered while it runs and raises
one notification for it; the launcher badge follows the unread count. Further cases: a hostile
HTML mail against a loopback server that counts requests, attachments opened and saved, the
keyboard moving through the list, moving messages to Trash and Archive and searching, and the
composer keeping unsaved text through a mailto hand-over. Screenshots are kept as artefacts."""

import base64
import http.server
import json
import os
import re
import threading
import time
from pathlib import Path

import pytest

from bundled_page import bundled_session, sample
from desktop_bus import FakeNotifications, Launcher
from desktop_helpers import answer_dialog, find_window, install_opener, xdotool
from pavo_e2e import WAYLAND, Session, page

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
  waitFor(() => list.children.length >= 10 && / 301 messages/.test(status.textContent), function () {
    report("listed", {items: list.children.length, setsize: list.children[0].getAttribute("aria-setsize"),
                      first: subjectOf(list.children[0]),
                      second: subjectOf(list.children[1]), unread: list.querySelectorAll(".unread").length,
                      status: status.textContent});
    key("j"); key("Enter");
    waitFor(opened("Hostile markup"), function () {
      const frame = view.querySelector("iframe");
      report("hostile", {sandbox: frame.getAttribute("sandbox"), script: /<script|onerror/i.test(frame.srcdoc),
                         words: frame.srcdoc.indexOf("Visible words") >= 0, policy: frame.srcdoc.indexOf(
                           "default-src 'none'") >= 0, markup: view.querySelectorAll("img, script, p").length,
                         pwned: window.pwned || null});
      key("j"); key("Enter");
      // The list may be drawn again meanwhile: the second row is looked up each time.
      const second = subjectOf(list.children[1]);
      waitFor(() => opened(second)() && !list.children[1].classList.contains("unread"), function () {
        report("opened", {number: Number(view.dataset.number), subject: view.querySelector("h2").textContent,
                          body: view.querySelector(".mail-body").textContent, status: status.textContent});
        waitFor(() => subjectOf(list.children[0]) === "Fresh from the test", function () {
          report("arrived", {at: Date.now(), status: status.textContent,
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
        # A virtual list: the rows in view (and a margin) are in the page, each telling its place in all 301.
        assert 10 <= listed["items"] < 100 and listed["setsize"] == "301"
        assert listed["first"] == "Hostile markup"
        assert listed["second"].endswith("(#%d)" % (COUNT - 1))
        assert "Inbox · %s · 301 messages, 201 unread" % maildir in listed["status"]
        # The launcher shows the count the page shows, and each message read takes one off.
        first = unread_shown(listed["status"])
        wait_badges(session, launcher, [first])

        hostile = wait_report(session, "hostile")
        assert hostile == {"sandbox": "allow-popups", "script": False, "words": True, "policy": True,
                           "markup": 0, "pwned": None}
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
        # Shown within a few of the Core's one-second looks at the folder, counted from the
        # delivery (the wall clock the page reads too), not from the test's own work before it.
        delivered = time.time() * 1000
        sample.deliver(str(maildir), "1800000100.M1P1.fresh", FRESH)
        arrived = wait_report(session, "arrived")
        assert arrived["at"] - delivered < 10000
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


# Waits for the page's own conditions, in order; each step reports and may act.
HELPERS = """
<script>
const get = (id) => document.getElementById(id);
const key = (k) => (document.activeElement || document.body).dispatchEvent(
  new KeyboardEvent("keydown", {key: k, bubbles: true, cancelable: true}));
function waitFor(test, then) {
  const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 50);
}
const subjects = () => Array.from(get("mailList").children, (item) => item.querySelector(".mail-subject").textContent);
const shownSubject = () => { const h = get("mailView").querySelector("h2"); return h ? h.textContent : null; };
const buttonNamed = (root, text) => Array.from(root.querySelectorAll("button")).find((b) => b.textContent === text);
// Asks the test's server for a path (so that its log shows where the page was), then goes on.
function mark(url, then) {
  const image = new Image();
  image.onload = image.onerror = then;
  image.src = url;
}
</script>
"""


class CountingServer:
    """A loopback HTTP server that records the path of every request and answers with a 1x1 GIF."""

    GIF = base64.b64decode("R0lGODlhAQABAAAAACwAAAAAAQABAAACAUwAOw==")

    def __init__(self):
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/gif")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(CountingServer.GIF)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def hostile_mail(url):
    """An HTML mail that tries everything: script, event handlers, javascript: links, remote
    images and CSS, a form, frames, a refresh, a stylesheet, an object; every load goes to url."""
    html = """<html><head><meta http-equiv="refresh" content="0; url={u}/refresh">
<link rel="stylesheet" href="{u}/link.css"><base href="{u}/base/">
<style>.bg {{ background: url({u}/style-bg.gif); }} @import url({u}/import.css);</style>
<script>new Image().src = "{u}/script";</script></head>
<body onload="new Image().src='{u}/onload'"><a href="{u}/page">a web link</a><p class="bg">Hostile words</p>
<img src="{u}/remote.gif" onerror="new Image().src='{u}/onerror'">
<img src="x" onerror="new Image().src='{u}/onerror2'">
<div style="background-image: url({u}/attr-bg.gif)">styled</div>
<a id="js" href="javascript:new Image().src='{u}/javascript'">js link</a>
<form action="{u}/form" method="post"><input name="q" value="x"><button>Go</button></form>
<iframe src="{u}/iframe"></iframe><object data="{u}/object"></object><embed src="{u}/embed">
<svg><script>new Image().src = "{u}/svg";</script></svg>
<img src="cid:pixel@test" alt="inline">
</body></html>""".format(u=url)
    gif = base64.encodebytes(CountingServer.GIF).decode()
    return ("From: Mallory <mallory@example.org>\nSubject: Hostile HTML\n"
            "Content-Type: multipart/mixed; boundary=mix\n\n"
            "--mix\nContent-Type: multipart/related; boundary=rel\n\n"
            "--rel\nContent-Type: text/html; charset=utf-8\n\n" + html + "\n"
            "--rel\nContent-Type: image/gif\nContent-ID: <pixel@test>\nContent-Transfer-Encoding: base64\n\n"
            + gif + "--rel--\n"
            "--mix\nContent-Type: text/plain; name=notes.txt\nContent-Disposition: attachment; filename=notes.txt\n\n"
            "Attached notes.\n--mix--\n").encode()


HOSTILE_DRIVER = HELPERS + """
<script>
window.addEventListener("error", (e) => report("error", e.message));
waitFor(() => subjects()[0] === "Hostile HTML", function () {
  const view = get("mailView");
  let frames = 0;
  // Frames are caught as they load (load does not bubble, but passes the view on its way down).
  view.addEventListener("load", function (event) {
    if (event.target.tagName !== "IFRAME") return;
    frames += 1;
    const frame = event.target;
    if (frames === 1) {
      mark(MARK + "/loaded-blocked", function () {
        report("blocked", {sandbox: frame.getAttribute("sandbox"), bar: view.querySelector(".mail-remote").textContent,
                           inline: /src="data:image\\/gif;base64,/.test(frame.srcdoc)});
        buttonNamed(view, "Load once").click();
      });
    } else if (frames === 2) {
      mark(MARK + "/loaded-remote", function () {
        report("remote", {bar: Boolean(view.querySelector(".mail-remote"))});
        buttonNamed(view, "Open").click();
        waitFor(() => /^Opened notes.txt/.test(get("mailStatus").textContent), function () {
          report("opened", get("mailStatus").textContent);
          buttonNamed(view, "Save…").click();
          waitFor(() => /^Saved /.test(get("mailStatus").textContent), function () {
            report("saved", get("mailStatus").textContent);
            view.querySelector("iframe").focus();
            report("focused", document.activeElement.tagName);
          });
        });
      });
    }
  }, true);
  get("mailList").focus();
  key("Enter");
});
</script>
"""


def test_hostile_html_runs_nothing_loads_nothing_until_asked_links_go_out_and_attachments_open_and_save():
    server = CountingServer()
    try:
        with bundled_session(HOSTILE_DRIVER.replace("MARK", json.dumps(server.url))) as session:
            maildir = session.home / "Maildir"
            sample.make_maildir(str(maildir), 3)
            sample.deliver(str(maildir), "1800000000.M1P1.hostile", hostile_mail(server.url))
            marker = install_opener(session, ["text/plain"])
            browser = install_opener(session, ["x-scheme-handler/http"], "%u", "test-browser")
            session.start()
            blocked = wait_report(session, "blocked")
            assert blocked == {"sandbox": "allow-popups", "inline": True,
                               "bar": "Remote content blocked — Load onceAlways for this sender"}
            remote = wait_report(session, "remote")
            assert remote == {"bar": False}
            assert server.paths.index("/loaded-blocked") == 0, "nothing of the mail was fetched before it was asked"
            loaded = server.paths[1:server.paths.index("/loaded-remote")]
            # Remote images and styles once asked; never a script, a handler, a frame, a form, a refresh.
            assert "/remote.gif" in loaded, server.paths
            assert set(loaded) <= {"/remote.gif", "/style-bg.gif", "/attr-bg.gif", "/import.css"}, server.paths
            session.screenshot("mail-hostile")

            opened = wait_report(session, "opened")
            session.wait_for(marker.exists, "the test opener")
            path = Path(marker.read_text())
            assert path.parent.parent == session.data_dir / "Attachments" and path.name == "notes.txt"
            assert path.read_text().strip() == "Attached notes." and opened == "Opened notes.txt."
            allowed = ("/loaded-blocked", "/loaded-remote", "/remote.gif", "/style-bg.gif", "/attr-bg.gif",
                       "/import.css")
            assert [path for path in server.paths if path not in allowed] == []
            assert "Traceback" not in session.read("python-debug.log")
            if WAYLAND:
                return  # the save dialog is answered with keys, which the headless compositor has no seat for
            target = session.root / "saved-notes.txt"
            answer_dialog(session, "Save attachment", str(target))
            saved = wait_report(session, "saved")
            assert saved.startswith("Saved %s" % target), saved
            assert target.read_text().strip() == "Attached notes."
            # The frame's first link, reached with Tab and followed with Return, goes to the browser.
            assert wait_report(session, "focused") == "IFRAME"
            xdotool(session, "windowfocus", "--sync", find_window(session, "Pavo"))
            xdotool(session, "key", "Tab", "Return")
            session.wait_for(browser.exists, "the test browser")
            assert browser.read_text() == server.url + "/page"
            assert "/page" not in server.paths, "the link did not load inside the frame"
    finally:
        server.close()


# The frame and its policy alone, without the sanitizer: a document full of loads and script, put
# in the mail page's frame with the blocking policy, fetches nothing.
POLICY_PAGE = page("""
<script src="mailhtml.js"></script>
<script>
const url = URL_HERE;
const doc = '<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy" content="' +
  PavoMailHtml.BLOCKED_POLICY + '"><link rel="stylesheet" href="' + url + '/link.css">' +
  '<style>body { background: url(' + url + '/style.gif); }</style></head><body>' +
  '<img src="' + url + '/img.gif"><div style="background-image: url(' + url + '/attr.gif)">x</div>' +
  '<script>new Image().src = "' + url + '/script";<\\/script><iframe src="' + url + '/frame"></iframe>' +
  '<video src="' + url + '/video"></video><object data="' + url + '/object"></object></body></html>';
const frame = PavoMailHtml.frame(doc, "test");
frame.addEventListener("load", function () {
  const image = new Image();
  image.onload = image.onerror = function () { report("sandbox", frame.getAttribute("sandbox")); done(); };
  image.src = url + "/done";
});
document.body.appendChild(frame);
</script>
""")


def test_the_frames_policy_alone_blocks_every_load_and_script():
    server = CountingServer()
    try:
        with Session(page=POLICY_PAGE.replace("URL_HERE", json.dumps(server.url))) as session:
            process = session.start()
            session.wait_done()
            assert session.wait_exit(process) == 0
            assert session.reports()["sandbox"] == "allow-popups"
            assert server.paths == ["/done"]
    finally:
        server.close()


KEYBOARD_DRIVER = HELPERS + """
<script>
waitFor(() => subjects().length === 12, function () {
  const list = get("mailList");
  list.focus();
  const steps = [];
  function step(name, keys, test) {
    steps.push(function () {
      keys.forEach(key);
      waitFor(test, function () {
        report(name, {shown: shownSubject(), selected: list.querySelector("[aria-selected=true] .mail-subject")
          .textContent, focus: document.activeElement.id, items: list.children.length,
          status: get("mailStatus").textContent});
        (steps.shift() || function () {})();
      });
    });
  }
  const first = subjects()[0], second = subjects()[1], third = subjects()[2];
  step("j", ["j"], () => shownSubject() === first);
  step("down", ["ArrowDown"], () => shownSubject() === second);
  step("k", ["k"], () => shownSubject() === first);
  step("u", ["u"], () => list.children[0].classList.contains("unread"));
  step("delete", ["Delete"], () => subjects()[0] === second && shownSubject() === second);
  step("archive", ["a"], () => subjects()[0] === third && shownSubject() === third);
  steps.push(function () {
    key("/");
    const search = get("mailSearch");
    report("slash", document.activeElement === search);
    search.value = "(#4)";
    search.dispatchEvent(new Event("input"));
    waitFor(() => subjects().length === 1, function () {
      report("search", {subjects: subjects(), status: get("mailStatus").textContent});
      // A field looks in every folder: the message archived above is found from the Inbox.
      search.value = "subject:10 is:read";
      search.dispatchEvent(new Event("input"));
      waitFor(() => /in all folders/.test(get("mailStatus").textContent), function () {
        report("fields", {subjects: subjects(), status: get("mailStatus").textContent,
                          folders: Array.from(get("mailList").querySelectorAll(".mail-where"), (e) => e.textContent)});
        key("Escape");
      waitFor(() => subjects().length === 10, function () {
        report("cleared", document.activeElement.id);
        key("c");
        waitFor(() => !get("mailComposePane").hidden, function () {
          report("compose", document.activeElement.name);
          get("mailFolders").querySelector("[data-folder=Trash]").click();
          waitFor(() => subjects().length === 1, function () { report("trash", subjects()); });
        });
      });
      });
    });
  });
  steps.shift()();
});
</script>
"""


def test_keyboard_moves_opens_marks_deletes_archives_and_searches():
    with bundled_session(KEYBOARD_DRIVER) as session:
        maildir = session.home / "Maildir"
        sample.make_maildir(str(maildir), 12, seen_every=1)
        session.start()
        reports = {name: wait_report(session, name) for name in ("j", "down", "k", "u")}
        names = [sample.unique_name(i) for i in (11, 10, 9)]
        assert reports["j"]["shown"].endswith("(#11)") and reports["j"]["focus"].startswith("mail-item-")
        assert reports["down"]["shown"].endswith("(#10)") and reports["down"]["selected"].endswith("(#10)")
        assert reports["k"]["shown"].endswith("(#11)")
        assert "11 unread" not in reports["u"]["status"] and "1 unread" in reports["u"]["status"]
        deleted = wait_report(session, "delete")
        assert deleted["items"] == 11 and "Moved to Trash." in deleted["status"]
        trashed = maildir / ".Trash" / "cur" / (names[0] + ":2,")
        session.wait_for(trashed.exists, "the message in Trash")
        assert not (maildir / "cur" / (names[0] + ":2,")).exists()
        archived = wait_report(session, "archive")
        assert archived["items"] == 10 and archived["shown"].endswith("(#9)")
        assert (maildir / ".Archive" / "cur" / (names[1] + ":2,S")).exists()
        assert wait_report(session, "slash") is True
        search = wait_report(session, "search")
        assert search["subjects"][0].endswith("(#4)") and "1 result for “(#4)”" in search["status"]
        fields = wait_report(session, "fields")
        assert [subject[-4:] for subject in fields["subjects"]] == ["#10)"] and fields["folders"] == ["Archive"]
        assert "1 result in all folders" in fields["status"]
        assert wait_report(session, "cleared").startswith("mail-item-")
        assert wait_report(session, "compose") == "to"
        assert wait_report(session, "trash")[0].endswith("(#11)")
        session.screenshot("mail-keyboard")


COMPOSE_DRIVER = HELPERS + """
<script>
waitFor(() => subjects().length === 3, function () {
  get("mailCompose").click();
  const form = get("mailComposeForm");
  form.elements.body.value = "Typed before the link came.";
  form.elements.body.dispatchEvent(new Event("input", {bubbles: true}));
  report("typing", true);
  waitFor(() => get("mailDrafts").children.length === 2, function () {
    const tabs = get("mailDrafts").children;
    report("second", {to: form.elements.to.value, subject: form.elements.subject.value,
                      body: form.elements.body.value, tabs: Array.from(tabs, (t) => t.textContent)});
    buttonNamed(form, "Save draft").click();
    waitFor(() => get("mailComposeResult").textContent === "Draft saved", function () {
      report("status", get("mailStatus").textContent);
      tabs[0].click();
      report("first", form.elements.body.value);
      buttonNamed(form, "Save draft").click();
      waitFor(() => get("mailComposeResult").textContent === "Draft saved", function () {
        form.elements.body.value += " And more.";
        form.elements.body.dispatchEvent(new Event("input", {bubbles: true}));
        buttonNamed(form, "Save draft").click();
        waitFor(() => get("mailComposeResult").textContent === "Draft saved", function () {
          waitFor(() => /^Core ready/.test(get("mailStatus").textContent), function () {
            report("saved", get("mailStatus").textContent);
            // A draft opened from the Drafts folder is the open one it was saved from.
            get("mailFolders").querySelector("[data-folder=Drafts]").click();
            waitFor(() => subjects().length === 2, function () {
              const row = Array.from(get("mailList").children).findIndex((item) =>
                item.querySelector(".mail-subject").textContent === "Hello there");
              get("mailList").children[row].click();
              waitFor(() => form.elements.subject.value === "Hello there", function () {
                report("reopened", {tabs: get("mailDrafts").children.length, body: form.elements.body.value});
                // Text typed and never saved is saved when the window closes.
                form.elements.body.value += "\\nTyped just before closing.";
                form.elements.body.dispatchEvent(new Event("input", {bubbles: true}));
                done();
              });
            });
          });
        });
      });
    });
  });
});
</script>
"""


def test_mailto_hand_over_opens_a_second_draft_and_keeps_the_unsaved_one():
    with bundled_session(COMPOSE_DRIVER) as session:
        maildir = session.home / "Maildir"
        sample.make_maildir(str(maildir), 3)
        session.start()
        wait_report(session, "typing")
        second = session.start("mailto:ann@example.org?subject=Hello%20there&body=Line%201%0ALine%202")
        assert session.wait_exit(second) == 0
        shown = wait_report(session, "second")
        assert shown == {"to": "ann@example.org", "subject": "Hello there", "body": "Line 1\nLine 2",
                         "tabs": ["New message •", "Hello there •"]}
        session.screenshot("mail-compose")
        assert wait_report(session, "status") == "Draft saved"
        assert wait_report(session, "first") == "Typed before the link came."
        saved = wait_report(session, "saved")
        assert saved.startswith("Core ready · Inbox"), "the status line comes back to the folder"
        drafts = sorted((maildir / ".Drafts" / "cur").iterdir())
        assert len(drafts) == 2, "each draft is one file, saved again in place"
        texts = sorted(path.read_text() for path in drafts)
        assert any("Typed before the link came. And more." in text for text in texts)
        assert any("To: ann@example.org\n" in text and "Subject: Hello there\n" in text and "Line 1\nLine 2" in text
                   for text in texts)
        assert all(path.name.endswith(":2,DS") for path in drafts)
        assert wait_report(session, "reopened") == {"tabs": 2, "body": "Line 1\nLine 2"}
        assert session.wait_exit(session.processes[0]) == 0
        drafts = sorted((maildir / ".Drafts" / "cur").iterdir())
        assert len(drafts) == 2
        assert any("Line 1\nLine 2\nTyped just before closing." in path.read_text() for path in drafts)
