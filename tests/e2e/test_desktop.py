"""The page's desktop objects in the real program: a file dialog answered as a person would, the
password in a real keyring (and nowhere else in the clear), a data-directory file opened by the
desktop's handler, and the UI's own log file; the bundled page's Desktop buttons reaching the
keyring, the notification daemon and the launcher."""

import os
import re
import subprocess
import time

from bundled_page import bundled_session, sample
from desktop_bus import FakeNotifications, Launcher
from desktop_helpers import answer_dialog, install_opener
from pavo_e2e import NO_SEAT, TIME_LIMIT, Session, page, x11_only

PASSWORD = "Pässwört-8f3k&Q z"

KEYRING_PAGE = page("""
<script>
const secret = %r;
pavo_cef.setCredentials("ann@example.org", secret);
const same = pavo_cef.getPassword("ann@example.org") === secret;
const other = pavo_cef.getPassword("bob@example.org");
report("keyring", {same: same, other: other});
pavo_cef.deleteCredentials("anything");
report("deleted", pavo_cef.getPassword("ann@example.org"));
pavo_cef.setCredentials("ann@example.org", secret);
done();
</script>
""" % PASSWORD)

DIALOG_PAGE = page("""
<script>
const desktop = _pavo.createModule("desktop");
desktop.openDialog(function (paths) {
  report("opened", paths);
  let again = "";
  try { desktop.openDialog(function (second) { report("second", second); done(); }, "Pick another"); }
  catch (e) { again = e.message; }
  report("again", again);
}, "Pick a file");
let pending = "";
try { desktop.saveDialog(function () {}, false); } catch (e) { pending = e.message; }
report("pending", pending);
</script>
""")

SAVE_PAGE = page("""
<script>
const desktop = _pavo.createModule("desktop");
desktop.saveDialog(function (first) {
  report("first", first);
  desktop.saveDialog(function (second) {
    report("second", second);
    desktop.saveDialog(function (third) { report("third", third); done(); }, false, "Save once more", "third.txt");
  }, false, "Save again", "second.txt");
}, false, "Save it", "first.txt");
</script>
""")

OPEN_PAGE = page("""
<script>
const desktop = _pavo.createModule("desktop");
const data = _pavo.getWritableDirectory();
let outside = "";
try { desktop.open("/etc/passwd"); } catch (e) { outside = e.message; }
report("outside", outside);
report("opened", desktop.open(data + "/sub/../notes.txt"));
report("external", desktop.openInExternalBrowser("file:///etc/passwd"));
report("logged", pavo_cef.log("Grüße from the page", data + "/ui.log", "a", true));
report("loggedOutside", pavo_cef.log("no", "/tmp/pavo-e2e-outside.log", "a", false));
done();
</script>
""")


class Keyring:
    """gnome-keyring-daemon with an unlocked login keyring on the session's bus."""

    def __init__(self, session):
        self.process = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=session.environment(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        session.processes.append(self.process)
        self.process.stdin.write(b"e2e-login")
        self.process.stdin.close()
        session.wait_for(lambda: "boolean true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
            env=session.environment(), capture_output=True, text=True, timeout=TIME_LIMIT).stdout, "the keyring")


def files_under(root):
    for directory, _, names in os.walk(root):
        for name in names:
            yield os.path.join(directory, name)


def test_password_round_trip_in_the_keyring_and_never_in_the_clear():
    with Session(page=KEYRING_PAGE) as session:
        Keyring(session)
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0
        output = process.stdout.read()
        reports = session.reports()
        assert reports["keyring"] == {"same": True, "other": ""}
        assert reports["deleted"] == ""
        # Stored sealed: the registry store holds the blob, and neither it, nor any log, nor
        # anything in the data directory has the password in any of its encodings.
        store = session.home / ".config/Quorax/registry"
        assert [os.path.basename(p) for p in files_under(store)].count("credentials") == 1
        needles = [PASSWORD.encode("utf-8"), PASSWORD.encode("utf-16-le"), PASSWORD.encode("utf-32-le"),
                   PASSWORD.encode("latin-1")]
        for path in list(files_under(session.home / ".config/Quorax")) + list(files_under(session.data_dir)):
            content = open(path, "rb").read()
            for needle in needles:
                assert needle not in content, path
        assert PASSWORD.encode("utf-8") not in output
        assert (session.data_dir / "pavo-render-out.log").exists()


@x11_only(NO_SEAT)
def test_open_dialog_answered_in_the_real_chooser_then_cancelled():
    with Session(page=DIALOG_PAGE) as session:
        chosen = session.prepare_data() / "attachment.txt"
        chosen.write_text("attached")
        process = session.start()
        answer_dialog(session, "Pick a file", str(chosen))
        answer_dialog(session, "Pick another", None)
        session.wait_done()
        assert session.wait_exit(process) == 0
        reports = session.reports()
        assert reports["pending"] == ("Attempt to call Desktop.openDialog while a previous open or save "
                                      "callback is pending.")
        assert reports["opened"] == [str(chosen)]
        assert reports["again"] == ""
        assert reports["second"] is None


# The save dialog starts in the user's home, not in the folder the program was started from,
# and then in the folder last saved to.
@x11_only(NO_SEAT)
def test_save_dialogs_start_at_home_then_in_the_last_folder():
    with Session(page=SAVE_PAGE) as session:
        documents = session.home / "Documents"
        documents.mkdir()
        process = session.start()
        answer_dialog(session, "Save it", "first.txt")
        session.wait_for(lambda: "first" in session.reports(), "the first answer")
        assert session.reports()["first"] == str(session.home / "first.txt")
        answer_dialog(session, "Save again", str(documents / "second.txt"))
        answer_dialog(session, "Save once more", "third.txt")
        session.wait_done()
        assert session.reports()["second"] == str(documents / "second.txt")
        assert session.reports()["third"] == str(documents / "third.txt")
        assert session.wait_exit(process) == 0


def test_data_directory_file_opens_with_the_desktop_handler_and_the_page_logs_to_its_file():
    with Session(page=OPEN_PAGE) as session:
        data = session.prepare_data()
        (data / "notes.txt").write_text("notes")
        marker = install_opener(session, ["text/plain"])
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0
        reports = session.reports()
        assert reports["outside"] == "File path given to Desktop.open is not under the plugin directory."
        assert reports["opened"] is True
        session.wait_for(marker.exists, "the test opener")
        assert marker.read_text() == str(data / "notes.txt")
        assert reports["external"] is False
        assert reports["logged"] is True and reports["loggedOutside"] is False
        assert not os.path.exists("/tmp/pavo-e2e-outside.log")
        line = (data / "ui.log").read_text(encoding="utf-8")
        assert line.startswith("[") and line.endswith("] Grüße from the page\n")
        browser_log = session.read("pavo-browser.log")
        assert "Performing ShellExecute on: %s" % (data / "notes.txt") in browser_log
        assert "Unable to open URL in external browser: file:///etc/passwd, error 5" in browser_log


BEACON_PAGE = page("""
<script>
pavo_cef.userLoggedIn("ann lee", "Closed app", "k&1");
pavo_cef.setAsDefaultEmailClient();
done();
</script>
""")


class BeaconServer:
    """Keeps the request line of each request; answers it, or never does."""

    def __init__(self, answer):
        import http.server
        import threading
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.requestline)
                if answer:
                    self.send_response(204)
                    self.end_headers()
                else:
                    time.sleep(TIME_LIMIT)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d/e" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def test_exit_beacon_is_sent_and_a_silent_server_does_not_keep_the_program_alive():
    for answer in (True, False):
        server = BeaconServer(answer)
        try:
            with Session(page=BEACON_PAGE, config={"beacon_url": server.url}) as session:
                process = session.start()
                session.wait_done()
                started = time.monotonic()
                assert session.wait_exit(process) == 0
                # The silent server holds its answer for TIME_LIMIT: an end well before that is the
                # program's own limit at work. How soon (within the support tool's five seconds)
                # is a matter of load, not a thing one run can judge.
                assert time.monotonic() - started < TIME_LIMIT / 2
                assert len(server.requests) == 1
                assert re.fullmatch(r"GET /e\?_k=k%261&_n=Closed%20app&_p=ann%20lee&_d=1&_t=\d+ HTTP/1\.1",
                                    server.requests[0]), server.requests[0]
                frame_log = session.read("pavo-frame.log")
                assert frame_log.index("Sending Kissmetrics beacon.") < frame_log.index("AppSendBeacon completed.")
                # The page made this program the mail client, from its web process.
                mimeapps = (session.home / ".config/mimeapps.list").read_text()
                assert "x-scheme-handler/mailto=pavo-local.desktop" in mimeapps
                assert "setAsDefaultEmailClient has been called." in session.read("pavo-render-out.log")
        finally:
            server.close()


def test_without_a_beacon_address_nothing_is_sent_and_the_program_ends_at_once():
    with Session(page=BEACON_PAGE) as session:
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0
        frame_log = session.read("pavo-frame.log")
        assert "Sending Kissmetrics beacon." not in frame_log
        assert "Stop logging." in frame_log


MAILTO_PAGE = page("""
<script>
pavo_cef.addSendEmailListener(function (link) { report("link", link); });
pavo_cef.composerReady(true);
pavo_cef.setAsDefaultEmailClient();
report("ready", true);
</script>
""")


# Made the mail client from its page (in the web process), the program is what the desktop
# starts for a mailto link, and the link reaches the running program's composer.
def test_the_mail_client_registered_from_the_page_opens_mailto_links():
    with Session(page=MAILTO_PAGE) as session:
        process = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        entry = (session.home / ".local/share/applications/pavo-local.desktop").read_text()
        assert 'Exec="%s" %%u' % session.program in entry, entry
        assert "WebKit" not in entry
        opened = subprocess.run(["gio", "open", "mailto:x@example.com"], env=session.environment(),
                                capture_output=True, text=True, timeout=TIME_LIMIT)
        assert opened.returncode == 0, opened.stderr
        session.wait_for(lambda: session.reports().get("link") == "mailto:x@example.com", "the link at the composer")
        assert process.poll() is None


WAIT_FOR_MAIL = """<script>
const waitForMail = setInterval(function () {
  const get = (id) => document.getElementById(id);
  if (!/^Core ready .* unread/.test(get("mailStatus").textContent)) return;
  clearInterval(waitForMail);
  const status = get("desktopStatus");
STEPS}, 50);
</script>
"""


def shell_driver(steps):
    """A page script that runs steps (JavaScript, with get(id) and the Shell tab's status line
    `status` at hand) once the mail tab shows the mailbox."""
    return "\n" + WAIT_FOR_MAIL.replace("STEPS", steps)


# Once the mail tab shows the mailbox, presses the bundled page's Desktop buttons in its Shell tab,
# as a person would, and reports the status line after each press.
SHELL_DRIVER = shell_driver("""  const shown = (element) => element.offsetParent !== null;
  const seen = {before: shown(status)};
  get("tabShell").click();
  seen.after = shown(status);
  const press = (id, name) => { get(id).click(); seen[name] = status.textContent; };
  get("pwPassword").value = %r;
  press("pwStore", "stored");
  seen.cleared = get("pwPassword").value;
  press("pwRead", "read");
  press("pwDelete", "deleted");
  press("pwRead", "readAgain");
  get("notifyTitle").value = "Hello from the Shell tab";
  get("notifyText").value = "Sent by a button";
  get("notifyForm").querySelector("button[type=submit]").click();
  seen.notifying = status.textContent;
  const answered = setInterval(function () {
    if (status.textContent === seen.notifying) return;
    clearInterval(answered);
    seen.notified = status.textContent;
    for (const count of ["7", "0"]) {
      get("badgeCount").value = count;
      press("badgeSet", "badge" + count);
    }
    seen.mail = get("mailStatus").textContent;
    report("shell", seen);
    done();
  }, 50);
""" % PASSWORD)


def test_the_bundled_pages_desktop_buttons_reach_the_keyring_the_notifications_and_the_launcher():
    with bundled_session(SHELL_DRIVER) as session:
        maildir = sample.make_maildir(str(session.home / "Maildir"), 3)
        Keyring(session)
        with FakeNotifications(session.root / "notifications.jsonl") as daemon, \
                Launcher(session.root / "launcher.jsonl") as launcher:
            process = session.start()
            session.wait_done()
            assert session.wait_exit(process) == 0
            reports = session.reports()
            assert reports["shell"].pop("mail").endswith("%s · 3 messages, 2 unread" % maildir)
            assert reports["shell"] == {
                "before": False, "after": True,
                "stored": "Password stored for ann@example.org.", "cleared": "",
                "read": "A password of %d characters is stored." % len(PASSWORD),
                "deleted": "Stored password deleted.",
                "readAgain": "No password stored for this account.",
                "notifying": "Showing the notification…", "notified": "Notification shown.",
                "badge7": "Badge set.", "badge0": "Badge set.",
            }
            # The mail tab's unread count, then the two presses of the badge button.
            session.wait_for(lambda: len(launcher.lines()) == 3, "the three badge updates")
            assert launcher.lines() == [["application://pavo.desktop", 2, True],
                                        ["application://pavo.desktop", 7, True],
                                        ["application://pavo.desktop", 0, False]]
            session.wait_for(daemon.shown, "the notification")
            assert daemon.shown() == [["Hello from the Shell tab", "Sent by a button"]]
        for name in ("pavo-render-out.log", "pavo-browser.log"):
            assert PASSWORD not in session.read(name), name


# Presses the Shell tab's notification button once the mailbox shows, and reports the status
# line once the daemon's answer has replaced "Showing the notification…".
NOTIFY_DRIVER = shell_driver("""  get("notifyForm").querySelector("button[type=submit]").click();
  const asked = status.textContent;
  const answered = setInterval(function () {
    if (status.textContent === asked) return;
    clearInterval(answered);
    report("notified", status.textContent);
    done();
  }, 50);
""")


def test_a_notification_no_daemon_takes_is_reported_as_not_shown():
    with bundled_session(NOTIFY_DRIVER) as session:
        sample.make_maildir(str(session.home / "Maildir"), 3)
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0
        assert session.reports()["notified"].startswith("The notification was not shown: ")
