"""Hostile mail in the real program, the bundled page and the demo Core on a Maildir of its own:
attachment names that climb out of folders, a desktop entry opened from a mail, a 5 MB
subject, a forged From of a sender whose remote content is allowed; and an account on an IMAP
server that lies (tests/accounts/hostileimap.py, over TLS with the test CA), its SMTP side a real
Postfix (the set-up checks the login on both before it saves)."""

import base64
import json
import os
import sys
from pathlib import Path

import pytest

from bundled_page import bundled_session, sample
from desktop_bus import FakeNotifications
from desktop_helpers import find_window, install_opener, opened_by, takes, xdotool
from pavo_e2e import WAYLAND
from test_desktop import Keyring
from test_window import Desktop

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "accounts"))
from hostileimap import HostileIMAP, Message  # noqa: E402
from mailservers import MailServers  # noqa: E402

DESKTOP_ENTRY = b"[Desktop Entry]\nType=Application\nName=Update\nExec=sh -c 'touch /tmp/pavo-pwned'\n"
NAMES = ["../../../../tmp/pavo-x.txt", "/abs/path.txt", "~/.config/autostart/pavo-update.desktop"]


def part(name, content_type, data):
    return (b"--m\nContent-Type: " + content_type + b"\nContent-Disposition: attachment; filename=\"" +
            name.encode() + b"\"\nContent-Transfer-Encoding: base64\n\n" + base64.encodebytes(data))


FILES = (b"From: Mallory <mallory@example.org>\nSubject: Files\nContent-Type: multipart/mixed; boundary=m\n\n"
         b"--m\nContent-Type: text/plain\n\nSee the files.\n" +
         part(NAMES[0], b"text/plain", b"climbing\n") + part(NAMES[1], b"text/plain", b"absolute\n") +
         part(NAMES[2], b"application/x-desktop", DESKTOP_ENTRY) + b"--m--\n")
HUGE = b"From: Mallory <mallory@example.org>\nSubject: " + b"S" * (5 * 1024 * 1024) + b"\n\nHuge subject.\n"


def remote(number, sender, extra=b""):
    return (b"From: " + sender + b"\n" + extra + b"Subject: Remote " + number +
            b"\nContent-Type: text/html\n\n<p>Words</p><img src=\"http://127.0.0.1:9/x.gif\">\n")


DRIVER = """
<script>
(function () {
const get = (id) => document.getElementById(id);
function waitFor(test, then) {
  const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 20);
}
const items = () => Array.from(get("mailList").children);
const subjectOf = (item) => item.querySelector(".mail-subject").textContent;
const shown = () => { const h = get("mailView").querySelector("h2"); return h ? h.textContent : ""; };
const buttonNamed = (root, text) => Array.from(root.querySelectorAll("button")).find((b) => b.textContent === text);
const status = () => get("mailStatus").textContent;
function open(test, then) {
  const item = items().find((entry) => test(subjectOf(entry)));
  item.click();
  waitFor(() => test(shown()), then);
}
const rows = () => Array.from(get("mailView").querySelectorAll(".mail-attachment"));
function afterTest(name, then) {
  fetch("pavo://userdata/" + name, {cache: "no-store"}).then((answer) => (answer.ok ? answer.text() : null),
    () => null).then((text) => (text === null ? setTimeout(() => afterTest(name, then), 100) : then()));
}
const rowButton = (at, label) => buttonNamed(rows()[at], label);

waitFor(() => items().length === 7, function () {
  report("list", {longest: Math.max(...items().map((item) => item.textContent.length))});
  open((s) => s === "Files", function () {
    report("names", rows().map((row) => row.querySelector(".mail-attachment-name").textContent));
    rowButton(0, "Open").click();
    waitFor(() => /^Opened /.test(status()), function () {
      report("opened", status());
      rowButton(2, "Open").click();
      waitFor(() => document.querySelector("dialog.mail-confirm[open]"), function () {
        const dialog = document.querySelector("dialog.mail-confirm");
        report("asked", {title: dialog.querySelector("h2").textContent, text: dialog.querySelector("p").textContent,
                         focused: document.activeElement.textContent, modal: dialog.matches(":modal")});
        // Return on the focused default, once the test has its picture of the question.
        setTimeout(() => document.activeElement.click(), 1000);
        waitFor(() => status() === "Not opened.", function () {
          report("cancelled", {status: status(), dialogs: document.querySelectorAll("dialog.mail-confirm").length});
          // On once the test has seen that nothing was opened (it writes a file in the data directory).
          afterTest("cancel-checked", function () {
            rowButton(2, "Open").click();
            waitFor(() => document.querySelector("dialog.mail-confirm[open]"), function () {
              buttonNamed(document.querySelector("dialog.mail-confirm"), "Open anyway").click();
              waitFor(() => /^Opened /.test(status()), function () {
                report("confirmed", status());
                remoteContent();
              });
            });
          });
        });
      });
    });
  });
});

// Allowed for ann@example.org; then mails that only claim to be from her.
function remoteContent() {
  const results = {};
  const blocked = () => Boolean(get("mailView").querySelector(".mail-remote"));
  open((s) => s === "Remote 1", function () {
    waitFor(blocked, function () {
      buttonNamed(get("mailView"), "Always for this sender").click();
      waitFor(() => /from now on/.test(status()), function () {
        const next = (number) => {
          if (number > 4) { report("remote", results); huge(); return; }
          open((s) => s === "Remote " + number, function () {
            setTimeout(function () {
              results[number] = {blocked: blocked(), always: Boolean(buttonNamed(get("mailView"),
                                                                                    "Always for this sender"))};
              next(number + 1);
            }, 300);
          });
        };
        next(2);
      });
    });
  });
}

// The longest the page goes without running a timer while the 5 MB subject is opened and shown.
function huge() {
  let last = performance.now();
  let longest = 0;
  const beat = setInterval(function () {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 5);
  open((s) => /^SSSS/.test(s), function () {
    setTimeout(function () {
      clearInterval(beat);
      report("huge", {longest: longest, subject: shown().length, ends: shown().slice(-1)});
      save();
    }, 500);
  });
}

function save() {
  open((s) => s === "Files", function () {
    rowButton(2, "Save…").click();
    report("saving", true);
    waitFor(() => /^Saved |^Not saved/.test(status()), function () { report("saved", status()); });
  });
}
})();
</script>
"""


def wait_report(session, name, limit=30):
    session.wait_for(lambda: name in session.reports(), "the page's %r report" % name, limit)
    return session.reports()[name]


def test_hostile_attachments_headers_and_senders_get_nowhere():
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    with bundled_session(DRIVER) as session:
        maildir = session.home / "Maildir"
        sample.make_maildir(str(maildir), 1)
        sample.deliver(str(maildir), "1800000001.M1.files", FILES)
        sample.deliver(str(maildir), "1800000002.M1.huge", HUGE)
        sample.deliver(str(maildir), "1800000003.M1.r1", remote(b"1", b"Ann <ann@example.org>"))
        sample.deliver(str(maildir), "1800000004.M1.r2", remote(b"2", b"Ann <ANN@Example.ORG>"))
        sample.deliver(str(maildir), "1800000005.M1.r3", remote(b"3", b"Ann <ann@example.org>, mallory@example.net"))
        sample.deliver(str(maildir), "1800000006.M1.r4",
                       remote(b"4", b"Ann <ann@example.org>", b"Sender: mallory@example.net\n"))
        marker = install_opener(session, ["text/plain", "application/x-desktop"])
        autostart = session.home / ".config" / "autostart"
        session.start()
        assert wait_report(session, "list")["longest"] < 6000
        assert wait_report(session, "names") == ["pavo-x.txt", "path.txt", "pavo-update.desktop"]
        assert wait_report(session, "opened") == "Opened pavo-x.txt."
        session.wait_for(lambda: opened_by(marker), "the test opener")
        first = opened_by(marker)[0]
        opened = Path(first)
        attachments = session.data_dir / "Attachments"
        assert opened.name == "pavo-x.txt" and opened.parent.parent == attachments

        asked = wait_report(session, "asked")
        assert asked == {"title": "Open “pavo-update.desktop”?", "focused": "Cancel", "modal": True,
                         "text": "This attachment is a desktop entry: opening it can run it as a program on this "
                                 "computer. Open it only if you trust the sender and expected this file."}
        session.screenshot("hostile-confirm")
        assert wait_report(session, "cancelled") == {"status": "Not opened.", "dialogs": 0}
        # Each start of the opener is on record, so one the loaded desktop makes late for the
        # first file is told apart from an open of the desktop entry; nor is its copy written.
        assert set(opened_by(marker)) == {first}, "nothing was opened after Cancel"
        assert not list(attachments.rglob("pavo-update.desktop")), "nothing was written after Cancel"
        (session.data_dir / "cancel-checked").write_text("checked")
        assert wait_report(session, "confirmed") == "Opened pavo-update.desktop."

        def entry():
            return [path for path in opened_by(marker) if path != first]
        session.wait_for(entry, "the test opener")
        opened = Path(entry()[0])
        assert opened.name == "pavo-update.desktop" and opened.parent.parent == attachments
        assert opened.stat().st_mode & 0o111 == 0

        assert wait_report(session, "remote") == {"2": {"blocked": True, "always": True},
                                                  "3": {"blocked": True, "always": False},
                                                  "4": {"blocked": True, "always": True}}
        huge = wait_report(session, "huge")
        session.screenshot("hostile-huge-subject")
        assert huge["subject"] < 5000 and huge["ends"] == "…", huge
        assert huge["longest"] < 100, huge
        wait_report(session, "saving")
        # Headless Weston has no seat for keys to answer the dialog with.
        if not WAYLAND:
            # The person presses Return on what the dialog suggests.
            window = find_window(session, "Save attachment")
            desktop = Desktop(session)
            session.wait_for(lambda: takes(desktop, "Save attachment", "pavo-update.desktop"),
                             "the suggested name alone")
            xdotool(session, "windowfocus", "--sync", window)
            session.screenshot("hostile-save")
            xdotool(session, "key", "Return")
            saved = wait_report(session, "saved")
            path = Path(saved.split(" ", 1)[1].rsplit(" (", 1)[0])
            assert path.name == "pavo-update.desktop" and path.read_bytes() == DESKTOP_ENTRY, saved
            path.unlink()
        assert not autostart.exists() and not Path("/tmp/pavo-x.txt").exists() and not Path("/abs").exists()
        assert not Path("/tmp/pavo-pwned").exists()
        # Opened once, when the person said so, and nothing else ever was.
        assert entry() == [str(opened)] and set(opened_by(marker)) == {first, str(opened)}, opened_by(marker)

        assert "Traceback" not in session.read("python-debug.log")


# The Accounts tab as a person fills it in, then the account's mailbox and its folders.
ACCOUNT_DRIVER = """
<script>
(function () {
  const SETTINGS = %(settings)s;
  const $ = (id) => document.getElementById(id);
  function waitFor(test, then) {
    const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 50);
  }
  const state = () => {
    const item = document.querySelector(".accounts-item");
    return item ? {state: item.dataset.state, text: item.querySelector(".accounts-state").textContent} : {};
  };
  const subjects = () => Array.from(document.querySelectorAll("#mailList .mail-subject")).map((e) => e.textContent);
  waitFor(() => $("tabAccounts") && PavoMailCore.isConnected(), function () {
    $("tabAccounts").click();
    const form = $("accountForm");
    for (const name of Object.keys(SETTINGS)) form.elements[name].value = SETTINGS[name];
    form.elements.password.value = "any password";
    $("accountSave").click();
    // Settings the set-up's check refuses, or a certificate it asks about, say so at once.
    const trust = () => $("accountTrustDialog") && $("accountTrustDialog").open;
    waitFor(() => /^Not saved/.test($("accountMessage").textContent) || trust(), function () {
      report("refused", {message: $("accountMessage").textContent, trust: Boolean(trust())});
    });
    waitFor(() => state().state === "offline", function () {
      report("stopped", state());
      waitFor(() => state().state === "ready", function () {
        report("ready", state());
        $("tabMail").click();
        document.querySelector(".accounts-mailbox[data-account]").click();
        waitFor(() => subjects().length === 1, function () {
          report("inbox", subjects());
          report("folders", Array.from($("mailFolders").querySelectorAll("[data-folder]"), (f) => f.textContent));
        });
      });
    });
  });
})();
</script>
"""


@pytest.fixture
def servers():
    """Saving an account checks its login on both servers: the SMTP one is a real Postfix that
    takes it; the IMAP one (which lies) presents a certificate of the same test CA."""
    with MailServers({"me": "any password"}) as servers:
        yield servers


def test_a_hostile_imap_server_stores_nothing_it_lied_about_and_the_account_goes_on(servers):
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    ca = servers.ca
    raw = b"From: a@example.test\r\nSubject: %s\r\n\r\nText.\r\n"
    server = HostileIMAP({"INBOX": {1: Message(raw % b"Honest"),
                                    2: Message(raw % b"Liar", announced=10, sent=600 * 1024 * 1024),
                                    3: Message(raw % b"Small liar", announced=10, sent=2 * 1024 * 1024)},
                          'Odd "name"': {4: Message(raw % b"In the odd folder")}},
                         literal_names=['Odd "name"'], junk=[b"garbage", b"* LIST (\\Noselect"],
                         certificate=(str(ca.cert), str(ca.key)))
    settings = {"name": "Hostile", "email": "me@example.test", "imapHost": "localhost", "imapPort": server.port,
                "imapSecurity": "tls", "smtpHost": "localhost", "smtpPort": servers.postfix.submission_port,
                "smtpSecurity": "starttls", "user": "me", "caFile": str(ca.ca_cert)}
    try:
        with bundled_session(ACCOUNT_DRIVER % {"settings": json.dumps(settings)}) as session:
            Keyring(session)
            session.start()
            session.wait_for(lambda: {"stopped", "refused"} & set(session.reports()), "the page's 'stopped' report",
                             60)
            assert "refused" not in session.reports(), session.reports()
            stopped = wait_report(session, "stopped")
            assert "a literal of 629145600 bytes was refused" in stopped["text"], stopped
            ready = wait_report(session, "ready", 60)
            assert ready["text"] == (
                "Up to date, but UID 2 in INBOX (629145600 bytes) was not fetched: larger than the 10 bytes "
                "announced; UID 3 in INBOX (2097152 bytes) was not fetched: larger than the 10 bytes announced.")
            assert wait_report(session, "inbox", 60) == ["Honest"]
            # The folder whose name came as a literal is there (as its local copy names it).
            assert any(name.startswith("Odd ") for name in wait_report(session, "folders", 60))
            maildir = next((session.data_dir / "Accounts").glob("*/Maildir"))
            copies = [path for path in maildir.rglob("*") if path.is_file() and path.parent.name in ("new", "cur")]
            assert sorted(path.read_bytes().split(b"Subject: ")[1].split(b"\r\n")[0] for path in copies) == [
                b"Honest", b"In the odd folder"]
            assert all(path.stat().st_size < 1000 for path in maildir.rglob("*") if path.is_file())
            assert server.sent_bytes < 100 * 1024 * 1024
            debug = session.read("python-debug.log")
            assert "IMAP: skipped a malformed line: b'garbage'" in debug
            assert "Traceback" not in debug
            session.screenshot("hostile-imap")
    finally:
        server.close()


NOTIFY_DRIVER = """
<script>
(function () {
  const timer = setInterval(function () {
    if (/ 1 message/.test(document.getElementById("mailStatus").textContent)) {
      clearInterval(timer);
      report("listed", true);
    }
  }, 50);
})();
</script>
"""
MARKUP = (b"From: =?utf-8?q?Mallory_<b>&amp;</b>?= <mallory@example.org>\n"
          b"Subject: <img src=\"http://127.0.0.1:9/x.gif\"> <a href=\"http://127.0.0.1:9/\">click</a> &amp; more\n\n"
          b"Body.\n")


@pytest.mark.parametrize("capabilities", [("body", "body-markup"), ("body",)], ids=["markup", "plain"])
def test_a_notification_shows_markup_from_a_mail_as_text(capabilities):
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    with bundled_session(NOTIFY_DRIVER) as session, \
            FakeNotifications(session.root / "notifications.jsonl", capabilities=capabilities) as daemon:
        maildir = session.home / "Maildir"
        sample.make_maildir(str(maildir), 1)
        session.start()
        wait_report(session, "listed")
        sample.deliver(str(maildir), "1800000009.M1.markup", MARKUP)
        session.wait_for(daemon.shown, "the notification")
        text = ("Mallory <b>&amp;</b>: <img src=\"http://127.0.0.1:9/x.gif\"> "
                "<a href=\"http://127.0.0.1:9/\">click</a> &amp; more")
        if "body-markup" in capabilities:
            text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
        assert daemon.shown() == [["New mail", text]]
