"""Writing and sending in the real program, against the test Dovecot and Postfix, with an account
whose password the keyring does not have: the password is asked for at start and again on Send
(with "Remember in the keyring"), and the message is then delivered once."""

import email
import email.policy
import imaplib
import json
import os
import ssl
import sys
from pathlib import Path

import pytest

from bundled_page import bundled_session
from test_desktop import Keyring

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from mailservers import MailServers  # noqa: E402

USERS = {"alice": "alice-Secret-7", "bob": "bob-Secret-8", "carol": "carol-Secret-9"}
ACCOUNT_ID = "a1ce0000000000aa"

# Drives the page as a person would; each step waits for what the person would wait for.
DRIVER = """
<script>
(async function () {
  const CASE = %(case)s;
  const $ = (id) => document.getElementById(id);
  const until = (test) => new Promise((resolve) => {
    const timer = setInterval(() => { const value = test(); if (value) { clearInterval(timer); resolve(value); } }, 50);
  });
  const form = $("mailComposeForm");
  const subjects = () => Array.from(document.querySelectorAll("#mailList .mail-subject")).map((e) => e.textContent);
  const dialog = () => $("accountPasswordDialog");
  function type(name, text) {
    form.elements[name].value = text;
    form.elements[name].dispatchEvent(new Event("input", {bubbles: true}));
  }
  try {
    await until(() => $("tabAccounts") && PavoMailCore.isConnected() && dialog());
    // At start: the keyring has no password for the account, so it is asked for.
    await until(() => dialog().open);
    report("asked-at-start", {title: $("accountPasswordTitle").textContent, why: $("accountPasswordWhy").textContent,
                              remember: $("accountPasswordRemember").checked});
    $("accountPasswordCancel").click();
    await until(() => !dialog().open);
    await until(() => document.querySelector(".accounts-mailbox[data-account]"));
    document.querySelector(".accounts-mailbox[data-account]").click();
    await until(() => !$("mailSend").hidden);

    $("mailCompose").click();
    type("to", CASE.bob);
    type("subject", "Once");
    type("body", "Sent once.");
    $("mailSend").click();
    await until(() => dialog().open);
    report("asked-on-send", {why: $("accountPasswordWhy").textContent, result: $("mailComposeResult").textContent});
    // The test takes its screenshot of the dialog, then says so with a message in the mailbox.
    await until(() => subjects().includes("Shot taken"));
    $("accountPasswordInput").value = CASE.password;
    $("accountPasswordOk").click();
    await until(() => $("mailComposePane").hidden || /Not sent/.test($("mailAlert").textContent));
    report("sent", {alert: $("mailAlert").textContent, status: $("mailStatus").textContent,
                    kept: typeof PavoAccounts.stored()[CASE.account] === "string"});
    const state = () => (document.querySelector(".accounts-item .accounts-state") || {}).textContent || "";
    await until(() => /up to date/i.test(state()));
    done();
  } catch (error) {
    report("failed", String(error && error.stack || error));
  }
})();
</script>
"""


def account_settings(servers, user):
    return {"id": ACCOUNT_ID, "name": "Local test", "email": servers.dovecot.address(user),
            "imapHost": "localhost", "imapPort": servers.dovecot.imaps_port, "imapSecurity": "tls",
            "smtpHost": "localhost", "smtpPort": servers.postfix.submission_port, "smtpSecurity": "starttls",
            "user": user, "caFile": str(servers.ca.ca_cert), "auth": "password", "provider": ""}


class Server:
    def __init__(self, servers, user):
        context = ssl.create_default_context(cafile=str(servers.ca.ca_cert))
        self.imap = imaplib.IMAP4_SSL("localhost", servers.dovecot.imaps_port, ssl_context=context)
        self.imap.login(user, USERS[user])

    def messages(self, folder="INBOX"):
        _, count = self.imap.select(folder, readonly=True)
        if count == [b"0"]:
            return []
        _, data = self.imap.fetch("1:*", "(BODY.PEEK[])")
        return [email.message_from_bytes(part[1], policy=email.policy.default)
                for part in data if isinstance(part, tuple)]

    def close(self):
        self.imap.logout()


def received(servers, user, subject, session):
    """The messages with that subject in the user's INBOX, once there is one."""
    server = Server(servers, user)
    try:
        session.wait_for(lambda: any(message["Subject"] == subject for message in server.messages()),
                         "%r in %s's INBOX" % (subject, user))
        return [message for message in server.messages() if message["Subject"] == subject]
    finally:
        server.close()


def shot_taken(session):
    """Tells the driver that its screenshot is taken: a message it waits for, put in the open
    mailbox's own folder."""
    new = session.data_dir / "Accounts" / ACCOUNT_ID / "Maildir" / "new"
    (new.parent / "tmp" / "shot.eml").write_bytes(b"From: test@example.test\r\nSubject: Shot taken\r\n\r\n.\r\n")
    os.rename(new.parent / "tmp" / "shot.eml", new / "1.shot.eml")


def wait_report(session, name, limit=60):
    session.wait_for(lambda: name in session.reports() or "failed" in session.reports(),
                     "the page's %r report" % name, limit)
    assert "failed" not in session.reports(), session.reports()["failed"]
    return session.reports()[name]


@pytest.fixture(scope="module")
def servers():
    with MailServers(USERS) as servers:
        yield servers


def test_send_without_a_stored_password_asks_and_delivers_once(servers):
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    case = {"bob": servers.dovecot.address("bob"), "password": USERS["alice"], "account": ACCOUNT_ID}
    with bundled_session(DRIVER % {"case": json.dumps(case)}) as session:
        accounts = session.prepare_data() / "Accounts"
        accounts.mkdir()
        (accounts / "accounts.json").write_text(json.dumps([account_settings(servers, "alice")]))
        Keyring(session)
        session.start()
        try:
            asked = wait_report(session, "asked-at-start")
            assert asked["title"] == "Password for Local test" and "alice@example.test" in asked["why"], asked
            assert asked["remember"] is True
            on_send = wait_report(session, "asked-on-send")
            assert "needs its password to send" in on_send["why"], on_send
            assert session.screenshot("password-on-send").stat().st_size > 10000
            shot_taken(session)
            sent = wait_report(session, "sent")
            assert "Not sent" not in sent["alert"], sent
            assert sent["kept"], sent
            assert len(received(servers, "bob", "Once", session)) == 1
            session.wait_done()
            # Nothing else was delivered meanwhile: once is once.
            assert len(received(servers, "bob", "Once", session)) == 1
        except BaseException:
            print(session.read("python-debug.log")[-6000:])
            print(session.reports())
            raise
