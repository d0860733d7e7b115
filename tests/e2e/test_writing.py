"""Writing and sending in the real program, against the test Dovecot and Postfix, with an account
whose password the keyring does not have: the password is asked for at start and again on Send
(with "Remember in the keyring"), and the message is then delivered once. From carries the
person's name (not the account's label) and the signature sits above the quote; Bcc recipients
get the mail and no copy names them; Forward carries the attachments, Forward as attachment the
whole message; a reopened draft shows its attachment, which can be removed; Reply in a mailbox
without an account says that an account is needed to send. Set-up with only a name, an address
and a password finds the servers from an autoconfig document over HTTPS and from SRV records
served by dnsmasq (Pavo's lookups pointed at it by its discovery setting)."""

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
from mailservers.discovery import DOCUMENT, AutoconfigServer, SrvServer, dnsmasq_program  # noqa: E402
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))
from quorax.accounts import discover  # noqa: E402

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
  // A message sent waits in the Outbox for the time to undo it: the program ends only once the
  // server has taken every one.
  async function outboxEmptied() {
    while ((await PavoMailCore.request("accounts.outbox", {})).messages.length) {
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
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
    await outboxEmptied();
    done();
  } catch (error) {
    report("failed", String(error && error.stack || error));
  }
})();
</script>
"""


PLANS = (b"From: Carol <carol@example.test>\r\nTo: alice@example.test\r\nSubject: Plans\r\n"
         b"Message-ID: <plans@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         b"--b\r\nContent-Type: text/plain\r\n\r\nSee the plan.\r\n--b\r\nContent-Type: application/pdf\r\n"
         b"Content-Disposition: attachment; filename=plan.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         b"JVBERi0xLjQK\r\n--b--\r\n")
DRAFT = (b"To: bob@example.test\r\nSubject: Draft with file\r\nMIME-Version: 1.0\r\n"
         b"Content-Type: multipart/mixed; boundary=d\r\n\r\n--d\r\nContent-Type: text/plain\r\n\r\nKept.\r\n"
         b"--d\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=notes.txt\r\n\r\n"
         b"notes\r\n--d--\r\n")

# The second case: one account, mail to answer and forward, a draft with a file.
WRITER = """
<script>
(async function () {
  const CASE = %(case)s;
  const $ = (id) => document.getElementById(id);
  const until = (test) => new Promise((resolve) => {
    const timer = setInterval(() => { const value = test(); if (value) { clearInterval(timer); resolve(value); } }, 50);
  });
  const form = $("mailComposeForm");
  const subjects = () => Array.from(document.querySelectorAll("#mailList .mail-subject")).map((e) => e.textContent);
  const files = () => Array.from($("mailComposeFiles").querySelectorAll(".mail-attachment-name"), (e) => e.textContent);
  const tool = (label) => Array.from($("mailView").querySelectorAll(".mail-tools button"))
    .find((entry) => entry.textContent === label);
  function type(name, text) {
    form.elements[name].value = text;
    form.elements[name].dispatchEvent(new Event("input", {bubbles: true}));
  }
  // A message sent waits in the Outbox for the time to undo it: the program ends only once the
  // server has taken every one.
  async function outboxEmptied() {
    while ((await PavoMailCore.request("accounts.outbox", {})).messages.length) {
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
  async function open(subject) {
    await until(() => subjects().includes(subject));
    Array.from(document.querySelectorAll("#mailList .mail-item"))
      .find((item) => item.querySelector(".mail-subject").textContent === subject).click();
    await until(() => tool("Reply") && $("mailView").querySelector("h2").textContent === subject);
  }
  async function send(name) {
    $("mailSend").click();
    await until(() => $("mailComposePane").hidden || /Not sent/.test($("mailAlert").textContent));
    report(name, {alert: $("mailAlert").textContent});
  }
  try {
    await until(() => $("accountPasswordDialog") && $("accountPasswordDialog").open);
    $("accountPasswordInput").value = CASE.password;
    $("accountPasswordOk").click();
    await until(() => document.querySelector(".accounts-mailbox[data-account]"));
    document.querySelector(".accounts-mailbox[data-account]").click();

    // Completion from the mail's addresses: typed, chosen with the keyboard.
    await until(() => subjects().includes("Plans"));
    $("mailCompose").click();
    const to = form.elements.to;
    to.focus();
    type("to", "car");
    await until(() => !$("mailCompleteList").hidden);
    const key = (name) => to.dispatchEvent(new KeyboardEvent("keydown", {key: name, bubbles: true, cancelable: true}));
    key("ArrowDown");
    const list = $("mailCompleteList");
    report("completion", {role: to.getAttribute("role"), expanded: to.getAttribute("aria-expanded"),
                          active: to.getAttribute("aria-activedescendant"), listRole: list.getAttribute("role"),
                          options: Array.from($("mailCompleteList").children, (item) => [item.getAttribute("role"),
                            item.textContent, item.getAttribute("aria-selected")])});
    key("Enter");
    report("completed", {to: to.value, open: !$("mailCompleteList").hidden, composer: !$("mailComposePane").hidden});
    type("to", "");
    $("mailDiscard").click();
    await until(() => $("mailComposePane").hidden);

    await open("Plans");
    tool("Reply").click();
    await until(() => !$("mailComposePane").hidden);
    report("reply", {from: form.elements.from.value, fromText: form.elements.from.selectedOptions[0].textContent,
                     body: form.elements.body.value, to: form.elements.to.value});
    type("bcc", CASE.bob);
    type("body", "Looks good." + form.elements.body.value);
    // The test takes its screenshot of the composer, then says so with a message.
    report("composing", true);
    await open("Shot taken");
    await send("replied");

    await open("Plans");
    tool("Forward").click();
    type("to", CASE.bob);
    await until(() => files().includes("plan.pdf"));
    await send("forwarded");
    await open("Plans");
    tool("Forward as attachment").click();
    type("to", CASE.bob);
    await until(() => files().some((name) => name.endsWith(".eml")));
    report("attached", files());
    await send("forwarded-whole");

    document.querySelector("#mailFolders [data-folder=Drafts]").click();
    await until(() => subjects().includes("Draft with file"));
    Array.from(document.querySelectorAll("#mailList .mail-item"))
      .find((item) => item.querySelector(".mail-subject").textContent === "Draft with file").click();
    await until(() => !$("mailComposePane").hidden && files().includes("notes.txt"));
    report("reopened", files());
    $("mailComposeFiles").querySelector(".mail-attachment-remove").click();
    await until(() => files().length === 0);
    await send("draft-sent");

    // Without an account: writing works, sending needs one. The sample mailbox is hidden once an
    // account exists: the person keeps it on show in Settings first.
    $("tabSettings").click();
    Array.from(document.querySelectorAll("#settingsForm [name=sampleMailbox]"))
      .find((choice) => choice.value === "shown").click();
    await until(() => $("settingsResult").textContent === "Saved.");
    $("tabMail").click();
    await until(() => document.querySelector(".accounts-mailbox[data-key=local]"));
    document.querySelector(".accounts-mailbox[data-key=local]").click();
    await until(() => subjects().length > 0 && $("mailSend").hidden);
    await open(subjects()[0]);
    tool("Reply").click();
    await until(() => !$("mailComposePane").hidden);
    report("local", {hint: $("mailNeedsAccount").hidden ? "" : $("mailNeedsAccount").textContent,
                     send: !$("mailSend").hidden, from: $("mailComposePane").querySelector(".mail-from-row").hidden});
    $("mailNeedsAccountLink").click();
    await until(() => !$("accountsTab").hidden);
    await outboxEmptied();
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


def start_with_account(session, servers, **changes):
    accounts = session.prepare_data() / "Accounts"
    accounts.mkdir(exist_ok=True)
    (accounts / "accounts.json").write_text(json.dumps([dict(account_settings(servers, "alice"), **changes)]))
    Keyring(session)
    session.start()


def test_send_without_a_stored_password_asks_and_delivers_once(servers):
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    case = {"bob": servers.dovecot.address("bob"), "password": USERS["alice"], "account": ACCOUNT_ID}
    with bundled_session(DRIVER % {"case": json.dumps(case)}) as session:
        start_with_account(session, servers)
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


def test_identity_bcc_forwarding_and_a_reopened_draft(servers):
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    servers.dovecot.deliver("alice", PLANS)
    bob = servers.dovecot.address("bob")
    case = {"bob": bob, "password": USERS["alice"]}
    with bundled_session(WRITER % {"case": json.dumps(case)}) as session:
        drafts = session.prepare_data() / "Accounts" / ACCOUNT_ID / "Maildir" / ".Drafts"
        for sub in ("cur", "new", "tmp"):
            (drafts / sub).mkdir(parents=True)
        (drafts / "cur" / "1.draft.eml:2,DS").write_bytes(DRAFT)
        start_with_account(session, servers, fullName="Alice Liddell", signature="Alice\nExample Corp")
        try:
            completion = wait_report(session, "completion")
            assert completion["role"] == "combobox" and completion["listRole"] == "listbox", completion
            assert completion["expanded"] == "true" and completion["active"] == "mailComplete-0", completion
            assert completion["options"][0] == ["option", "Carol <carol@example.test>", "true"], completion
            assert wait_report(session, "completed") == {"to": "Carol <carol@example.test>, ", "open": False,
                                                         "composer": True}
            reply = wait_report(session, "reply")
            assert reply["from"] == "alice@example.test" and reply["fromText"] == "Alice Liddell <alice@example.test>"
            assert reply["to"] == "carol@example.test"
            # The signature is above the quote, below a "-- " line.
            assert reply["body"].startswith("\n\n-- \nAlice\nExample Corp\n\nOn "), reply
            wait_report(session, "composing")
            assert session.screenshot("composer-identity").stat().st_size > 10000
            shot = session.data_dir / "Accounts" / ACCOUNT_ID / "Maildir"
            (shot / "tmp" / "shot.eml").write_bytes(b"From: t@example.test\r\nSubject: Shot taken\r\n\r\n.\r\n")
            os.rename(shot / "tmp" / "shot.eml", shot / "new" / "1.shot.eml")
            for name in ("replied", "forwarded", "forwarded-whole", "draft-sent"):
                assert "Not sent" not in wait_report(session, name)["alert"], name
            assert wait_report(session, "reopened") == ["notes.txt"]

            # The reply: From is the person, to Carol and (unnamed) Bob.
            for user in ("carol", "bob"):
                copy, = received(servers, user, "Re: Plans", session)
                assert str(copy["From"]) == "Alice Liddell <alice@example.test>"
                assert copy["Bcc"] is None and bob not in copy.as_string().split("\n\n", 1)[0]
                assert "Looks good.\n\n-- \nAlice\nExample Corp\n\nOn " in \
                    copy.get_body(("plain",)).get_content().replace("\r\n", "\n")
            forwards = received(servers, "bob", "Fwd: Plans", session)
            session.wait_for(lambda: len(received(servers, "bob", "Fwd: Plans", session)) == 2, "both forwards")
            forwards = received(servers, "bob", "Fwd: Plans", session)
            kinds = sorted(tuple(part.get_content_type() for part in message.iter_attachments())
                           for message in forwards)
            assert kinds == [("application/pdf",), ("message/rfc822",)], kinds
            whole = next(message for message in forwards
                         if next(message.iter_attachments()).get_content_type() == "message/rfc822")
            assert next(whole.iter_attachments()).get_content()["Message-ID"] == "<plans@example.test>"
            sent_draft, = received(servers, "bob", "Draft with file", session)
            assert list(sent_draft.iter_attachments()) == []

            local = wait_report(session, "local")
            assert local == {"hint": "Add an account to send this. Go to Accounts", "send": False, "from": True}
            session.wait_done()
        except BaseException:
            print(session.read("python-debug.log")[-6000:])
            print(session.reports())
            raise


# The third case: accounts set up from a name, an address and a password alone.
SETUP = """
<script>
(async function () {
  const CASE = %(case)s;
  const $ = (id) => document.getElementById(id);
  const until = (test) => new Promise((resolve) => {
    const timer = setInterval(() => { const value = test(); if (value) { clearInterval(timer); resolve(value); } }, 50);
  });
  const form = $("accountForm");
  const item = (email) => Array.from(document.querySelectorAll(".accounts-item"))
    .find((entry) => entry.querySelector(".accounts-address").textContent.trim() === email);
  try {
    await until(() => $("tabAccounts") && PavoMailCore.isConnected());
    $("tabAccounts").click();
    for (const [name, email, password] of CASE.accounts) {
      $("accountNew").click();
      form.elements.name.value = name;
      form.elements.email.value = email;
      form.elements.password.value = password;
      const messages = [];
      const watch = setInterval(() => {
        const text = $("accountMessage").textContent;
        if (text && messages[messages.length - 1] !== text) messages.push(text);
        // The test servers' certificates are the test CA's, which the system does not know.
        if ($("accountTrustDialog").open) {
          messages.push("trust: " + $("accountTrustTitle").textContent);
          $("accountTrustOk").click();
        }
      }, 20);
      $("accountSave").click();
      await until(() => (item(email) && item(email).dataset.state === "ready") || /^Not saved|No servers/.test(
        $("accountMessage").textContent));
      clearInterval(watch);
      const fields = {};
      for (const field of ["imapHost", "imapPort", "imapSecurity", "smtpHost", "smtpPort", "smtpSecurity", "user"]) {
        fields[field] = form.elements[field].value;
      }
      report(email, {state: item(email) ? item(email).dataset.state : null, fields: fields, messages: messages});
    }
    done();
  } catch (error) {
    report("failed", String(error && error.stack || error));
  }
})();
</script>
"""


def _answers(address):
    host, port = address.split(":")
    try:
        return bool(discover.srv_records("_imaps._tcp.srv.test", (host, int(port))))
    except OSError:
        return False


def test_set_up_finds_the_servers(servers):
    if dnsmasq_program() is None:
        pytest.skip("dnsmasq is not installed (scripts/install-deps installs dnsmasq-base)")
    imap, smtp = servers.dovecot.imaps_port, servers.postfix.submission_port
    try:
        autoconfig = AutoconfigServer(servers.ca, DOCUMENT % {"host": "localhost", "imap": imap, "smtp": smtp})
    except OSError as error:
        pytest.skip("port 443 of 127.0.0.1 cannot be had: %s" % error)
    records = [("_imaps._tcp.srv.test", "localhost", imap), ("_submission._tcp.srv.test", "localhost", smtp)]
    case = {"accounts": [["Found", "carol@localhost", USERS["carol"]], ["By SRV", "bob@srv.test", USERS["bob"]]]}
    with autoconfig, SrvServer(records, _answers) as dns, bundled_session(SETUP % {"case": json.dumps(case)}) \
            as session:
        accounts = session.prepare_data() / "Accounts"
        accounts.mkdir(exist_ok=True)
        # The test CA for the servers and the document; the test's DNS server for SRV lookups.
        (accounts / "discovery.json").write_text(json.dumps({"dnsServer": dns.address,
                                                             "caFile": str(servers.ca.ca_cert)}))
        Keyring(session)
        session.start()
        try:
            found = wait_report(session, "carol@localhost")
            assert found["state"] == "ready", found
            assert found["fields"] == {"imapHost": "localhost", "imapPort": str(imap), "imapSecurity": "tls",
                                       "smtpHost": "localhost", "smtpPort": str(smtp), "smtpSecurity": "starttls",
                                       "user": "carol"}, found
            assert "trust: Certificate of localhost:%d" % imap in found["messages"], found
            assert "Found localhost and localhost (from the provider's configuration). Checking…" in found["messages"]
            assert autoconfig.asked and autoconfig.asked[0].startswith("/.well-known/autoconfig/mail/")
            by_srv = wait_report(session, "bob@srv.test", limit=90)
            assert by_srv["state"] == "ready", by_srv
            assert (by_srv["fields"]["imapPort"], by_srv["fields"]["smtpPort"]) == (str(imap), str(smtp))
            assert by_srv["messages"][0] == "Looking for the servers of srv.test…", by_srv
            assert "Found localhost and localhost (from the domain's SRV records). Checking…" in by_srv["messages"]
            session.wait_done()
        except BaseException:
            print(session.read("python-debug.log")[-6000:])
            print(session.reports())
            raise
