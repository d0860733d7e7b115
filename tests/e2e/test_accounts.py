"""Real accounts in the real program, against the test Dovecot and Postfix: the bundled page's
Accounts tab adds an account (a wrong password first, the right one through the keyring), the
first sync shows the inbox, a message read is read on the server, Archive and Delete move it
there, a reply reaches the second user with In-Reply-To, new mail pushed by the MTA appears
with a notification, the server stopped mid-sync and started again leaves neither gaps nor
duplicates, and an account whose certificate the system does not trust shows it for the person
to trust (declined: not saved; trusted: pinned, and the account connects)."""

import email
import email.policy
import json
import imaplib
import os
import signal
import smtplib
import ssl
import sys
import time
from pathlib import Path

import pytest

from bundled_page import bundled_session
from desktop_bus import FakeNotifications
from pavo_e2e import TIME_LIMIT
from test_desktop import Keyring, files_under

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from mailservers import MailServers  # noqa: E402

USERS = {"alice": "alice-Secret-7", "bob": "bob-Secret-8"}
MANY = 1500
QUESTION = (b"From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Question\r\n"
            b"Message-ID: <question@example.test>\r\n\r\nAre you there?\r\n")


def simple(subject):
    return b"From: Carol <carol@example.test>\r\nTo: alice@example.test\r\nSubject: %s\r\n\r\nText.\r\n" % subject


# Drives the page as a person would: the Accounts tab, the mailbox, the message buttons, the composer.
DRIVER = """
<script>
(function () {
  const SETTINGS = %(settings)s;
  const $ = (id) => document.getElementById(id);
  const status = () => $("mailStatus").textContent;
  const subjects = () => Array.from(document.querySelectorAll("#mailList .mail-subject")).map((e) => e.textContent);
  function waitFor(test, then) {
    const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 50);
  }
  function stateOf(email) {
    const item = Array.from(document.querySelectorAll(".accounts-item"))
      .find((entry) => entry.querySelector(".accounts-address").textContent.trim() === email);
    return item ? {state: item.dataset.state, text: item.querySelector(".accounts-state").textContent} : null;
  }
  function fill(settings, password) {
    const form = $("accountForm");
    for (const name of Object.keys(settings)) form.elements[name].value = settings[name];
    form.elements.password.value = password;
    $("accountSave").click();
  }
  function open(subject, then) {
    const item = Array.from(document.querySelectorAll("#mailList .mail-item"))
      .find((entry) => entry.querySelector(".mail-subject").textContent === subject);
    item.click();
    waitFor(() => button("Reply") && $("mailView").querySelector("h2").textContent === subject, then);
  }
  const button = (label) => Array.from($("mailView").querySelectorAll(".mail-tools button"))
    .find((entry) => entry.textContent === label);
  const press = (label) => button(label).click();

  waitFor(() => $("tabAccounts") && PavoMailCore.isConnected(), function () {
    $("tabAccounts").click();
    fill(SETTINGS.alice, "wrong password");
    waitFor(() => /^Not saved/.test($("accountMessage").textContent), function () {
      report("refused", {item: stateOf(SETTINGS.alice.email), message: $("accountMessage").textContent,
                         status: status(), alert: $("mailAlert").textContent});
      fill(SETTINGS.alice, SETTINGS.alicePassword);
      waitFor(() => stateOf(SETTINGS.alice.email).state === "ready", function () {
        report("ready", Object.assign({alert: $("mailAlert").textContent}, stateOf(SETTINGS.alice.email)));
        $("tabMail").click();
        document.querySelector(".accounts-mailbox[data-account]").click();
        waitFor(() => subjects().length === 3, function () {
          report("listed", subjects());
          open("Archive me", function () {
            press("Archive");
            waitFor(() => subjects().length === 2, function () {
              open("Delete me", function () {
                press("Delete");
                waitFor(() => subjects().length === 1, function () {
                  report("organised", subjects());
                  open("Question", function () {
                    press("Reply");
                    const form = $("mailComposeForm");
                    report("reply", {to: form.elements.to.value, subject: form.elements.subject.value});
                    form.elements.body.value = "Yes, here." + form.elements.body.value;
                    form.elements.body.dispatchEvent(new Event("input", {bubbles: true}));
                    $("mailSend").click();
                    waitFor(() => $("mailComposePane").hidden, function () {
                      report("sent", {status: status(), result: $("mailComposeResult").textContent});
                      watch();
                    });
                  });
                });
              });
            });
          });
        });
      });
    });
  });

  // What the test does to the servers from here on, as the page sees it.
  function watch() {
    waitFor(() => subjects().includes("Pushed"), function () {
      report("pushed", {at: Date.now()});
      waitFor(() => /Fetching [0-9,]+ of [0-9,]+/.test(status()), function () {
        report("fetching", status());
        waitFor(() => / messages, /.test(status()) && status().indexOf("%(total)s messages") >= 0, function () {
          report("resumed", status());
          $("tabAccounts").click();
          $("accountNew").click();
          fill(SETTINGS.bob, SETTINGS.bobPassword);
          waitFor(() => $("accountTrustDialog").open, function () {
            report("untrusted", {why: $("accountTrustWhy").textContent, title: $("accountTrustTitle").textContent,
                                 facts: $("accountTrustFacts").textContent, item: stateOf(SETTINGS.bob.email),
                                 focused: document.activeElement.id});
            // The test takes its screenshot of this page, then says so with a message.
            waitFor(() => subjects().includes("Shot taken"), function () {
              $("accountTrustCancel").click();
              waitFor(() => /^Not saved/.test($("accountMessage").textContent), function () {
                report("declined", {message: $("accountMessage").textContent, item: stateOf(SETTINGS.bob.email)});
                // Trusted this time: each server's certificate is asked about, then pinned.
                fill(SETTINGS.bob, SETTINGS.bobPassword);
                const trustEach = setInterval(() => {
                  if ($("accountTrustDialog").open) $("accountTrustOk").click();
                }, 50);
                waitFor(() => (stateOf(SETTINGS.bob.email) || {}).state === "ready", function () {
                  clearInterval(trustEach);
                  report("pinned", stateOf(SETTINGS.bob.email));
                  done();
                });
              });
            });
          });
        });
      });
    });
  }
})();
</script>
"""


def settings_of(servers, user, trusted=True):
    return {"name": user.title(), "email": servers.dovecot.address(user), "imapHost": "localhost",
            "imapPort": servers.dovecot.imaps_port, "imapSecurity": "tls", "smtpHost": "localhost",
            "smtpPort": servers.postfix.submission_port, "smtpSecurity": "starttls", "user": user,
            "caFile": str(servers.ca.ca_cert) if trusted else ""}


class Server:
    def __init__(self, servers, user):
        context = ssl.create_default_context(cafile=str(servers.ca.ca_cert))
        self.imap = imaplib.IMAP4_SSL("localhost", servers.dovecot.imaps_port, ssl_context=context)
        self.imap.login(user, USERS[user])

    def messages(self, folder):
        """[(flags text, message)] of the folder."""
        _, count = self.imap.select(folder, readonly=True)
        if count == [b"0"]:
            return []
        _, data = self.imap.fetch("1:*", "(FLAGS BODY.PEEK[])")
        return [(part[0].decode(), email.message_from_bytes(part[1], policy=email.policy.default))
                for part in data if isinstance(part, tuple)]

    def subjects(self, folder):
        return [message["Subject"] for _, message in self.messages(folder)]

    def close(self):
        self.imap.logout()


def wait_report(session, name, limit=60):
    session.wait_for(lambda: name in session.reports(), "the page's %r report" % name, limit)
    return session.reports()[name]


@pytest.fixture(scope="module")
def servers():
    with MailServers(USERS) as servers:
        yield servers


def run_for(pids, seconds):
    """Lets stopped processes run for a moment, then stops them again; then gives their client a
    moment to take in what they sent."""
    for pid in pids:
        os.kill(pid, signal.SIGCONT)
    time.sleep(seconds)
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    time.sleep(0.05)


def test_an_account_in_the_real_program(servers):
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    servers.dovecot.deliver("alice", [simple(b"Archive me"), simple(b"Delete me"), QUESTION])
    driver = DRIVER % {"settings": json.dumps({
        "alice": settings_of(servers, "alice"), "alicePassword": USERS["alice"],
        "bob": settings_of(servers, "bob", trusted=False), "bobPassword": USERS["bob"]}),
        "total": "%d" % (MANY + 2)}
    with bundled_session(driver) as session, FakeNotifications(session.root / "notifications.jsonl") as daemon:
        Keyring(session)
        session.start()
        alice = None
        try:
            refused = wait_report(session, "refused")
            # Checked before it is saved: a login the server refuses saves nothing, and says
            # which server refused.
            assert refused["item"] is None, refused
            assert refused["message"].startswith("Not saved: The IMAP server localhost:%d refused the user name "
                                                 "or password" % servers.dovecot.imaps_port), refused
            # The failure is the error bar's (the status line keeps to news that went well),
            # and goes once the account connects.
            assert "refused the user name" in refused["alert"], refused
            assert "refused" not in refused["status"], refused
            ready = wait_report(session, "ready")
            assert ready["text"] == "Up to date." and ready["alert"] == "", ready
            assert sorted(wait_report(session, "listed")) == ["Archive me", "Delete me", "Question"]
            assert wait_report(session, "organised") == ["Question"]
            alice = Server(servers, "alice")
            # Read (opened), then archived; the other deleted: both done on the server.
            session.wait_for(lambda: (alice.subjects("Archive"), alice.subjects("Trash")) == (
                ["Archive me"], ["Delete me"]) and "\\Seen" in alice.messages("Archive")[0][0],
                "the moves and the read flag on the server")
            assert alice.subjects("INBOX") == ["Question"]

            reply = wait_report(session, "reply")
            assert reply == {"to": "bob@example.test", "subject": "Re: Question"}
            sent = wait_report(session, "sent")
            assert "Not sent" not in sent["result"], sent
            bob = Server(servers, "bob")
            try:
                session.wait_for(lambda: bob.subjects("INBOX") == ["Re: Question"], "the reply in bob's INBOX")
                answer = bob.messages("INBOX")[0][1]
            finally:
                bob.close()
            assert answer["In-Reply-To"] == "<question@example.test>"
            assert answer["From"].addresses[0].addr_spec == "alice@example.test"
            assert "Yes, here." in answer.get_body(("plain",)).get_content()
            assert alice.subjects("Sent") == ["Re: Question"]
            # The draft it was sent from is gone, here and on the server.
            session.wait_for(lambda: alice.subjects("Drafts") == [], "the sent draft gone from the server")

            assert session.screenshot("account-mailbox").stat().st_size > 10000

            # New mail through the MTA, pushed to the client over IDLE, with a notification.
            shown_before = len(daemon.shown())
            context = ssl.create_default_context(cafile=str(servers.ca.ca_cert))
            with smtplib.SMTP("localhost", servers.postfix.submission_port, timeout=30) as smtp:
                smtp.starttls(context=context)
                smtp.login("bob", USERS["bob"])
                sent_at = time.time()
                smtp.sendmail("bob@example.test", ["alice@example.test"], simple(b"Pushed"))
            pushed = wait_report(session, "pushed")
            # Pushed: well within the minute a client that only polled would take.
            assert pushed["at"] / 1000 - sent_at < 20
            session.wait_for(lambda: len(daemon.shown()) > shown_before, "the notification")
            assert daemon.shown()[-1][0] == "New mail"

            # Many at once; the server stops while they are being fetched and comes back. Its IMAP
            # side is held while they are delivered: else the client fetches each as it comes in
            # and has nearly all of them before the server can be stopped.
            maildir = next((session.data_dir / "Accounts").glob("*/Maildir"))
            with servers.dovecot.imap_held() as held:
                servers.dovecot.deliver("alice", [simple(b"Bulk %d" % n) for n in range(MANY)])
                # On a fast machine the whole fetch takes less than a stop: the IMAP side runs in
                # short slices until the client has stored some of the bulk, and is stopped while
                # held, so only what is already on its way can still arrive.
                deadline = time.monotonic() + TIME_LIMIT
                while len(list((maildir / "new").iterdir())) <= 1:
                    assert time.monotonic() < deadline, "no message of the bulk was fetched"
                    run_for(held, 0.001)
                servers.dovecot.stop()
            wait_report(session, "fetching")
            alice = None
            stored = len(list((maildir / "new").iterdir()))
            assert stored < MANY + 1
            servers.dovecot.start()
            resumed = wait_report(session, "resumed", limit=90)
            assert "%d messages" % (MANY + 2) in resumed
            names = [name.split(":")[0] for name in os.listdir(maildir / "new") + os.listdir(maildir / "cur")]
            assert len(names) == len(set(names)) == MANY + 2

            untrusted = wait_report(session, "untrusted")
            assert "cannot be trusted" in untrusted["why"], untrusted
            assert untrusted["title"] == "Certificate of localhost:%d" % servers.dovecot.imaps_port
            assert "Pavo Test CA" in untrusted["facts"] and "SHA-256 fingerprint" in untrusted["facts"]
            # Not saved while the person decides; Cancel is where the focus starts.
            assert untrusted["item"] is None and untrusted["focused"] == "accountTrustCancel", untrusted
            assert session.screenshot("accounts-page").stat().st_size > 10000
            servers.dovecot.deliver("alice", simple(b"Shot taken"))
            declined = wait_report(session, "declined")
            assert declined["item"] is None and "cannot be trusted" in declined["message"], declined
            assert wait_report(session, "pinned")["text"] == "Up to date."
            stored = json.loads((session.data_dir / "Accounts" / "accounts.json").read_text())
            bob = next(account for account in stored if account["user"] == "bob")
            assert bob["caFile"] == "" and len(bob["trusted"]) in (1, 2), bob
            session.wait_done()
        except BaseException:
            # What the Core said, for the failure's report.
            print(session.read("python-debug.log")[-6000:])
            print(session.reports())
            raise
        finally:
            if alice is not None:
                alice.close()
        # The passwords are in the keyring only (the page's driver, written by this test, has them).
        for path in list(files_under(session.root)):
            if "/keyrings/" in path or path == str(session.pages / "index.html"):
                continue
            try:
                data = Path(path).read_bytes()
            except OSError:
                continue
            for password in USERS.values():
                assert password.encode() not in data, path
