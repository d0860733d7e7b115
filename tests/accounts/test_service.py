"""The accounts.* requests through the demo Core's dispatcher, as the UI sends them: settings
checked and kept without the password, the password handed over, the account's Maildir shown by
the mail client, a message read and archived there reaching the server, a send."""
import json
import queue
import threading

import pytest

from conftest import USERS, Remote, account_of, wait_until
from quorax.dispatcher import make_dispatcher


class Outbox:
    """The Core's queue to the page: answers and pushes, from any thread."""

    def __init__(self):
        self.pushes = queue.Queue()
        self.lock = threading.Lock()

    def put_message(self, number, data, name):
        if number == 0:
            self.pushes.put((name.decode(), json.loads(data.decode())))

    def wait(self, test, what, limit=20):
        while True:
            try:
                name, result = self.pushes.get(timeout=limit)
            except queue.Empty:
                raise AssertionError("no push " + what) from None
            if test(name, result):
                return result


class Core:
    def __init__(self, tmp_path):
        self.outbox = Outbox()
        self.data = tmp_path / "data"
        self.data.mkdir(exist_ok=True)
        self.dispatcher = make_dispatcher(str(tmp_path / "none"), str(self.data), "/nonexistent", self.outbox)

    def ask(self, name, request=None):
        answer, result = self.dispatcher.answer(name, json.dumps(request or {}))
        return answer, json.loads(result.decode())

    def ok(self, name, request=None):
        answer, result = self.ask(name, request)
        assert answer == name, result
        return result

    def error(self, name, request=None):
        answer, result = self.ask(name, request)
        assert answer == "mail.error", result
        return result["error"]


@pytest.fixture
def core(tmp_path):
    core = Core(tmp_path)
    yield core
    core.dispatcher.stop()


@pytest.mark.parametrize("change, words", [
    ({"email": "no-at-sign"}, "email must be an e-mail address"),
    ({"imapPort": 0}, "imapPort must be a port number"),
    ({"smtpPort": "x"}, "smtpPort must be a port number"),
    ({"imapSecurity": "none"}, "imapSecurity must be tls or starttls"),
    ({"imapHost": "mail.example.test/../x"}, "imapHost is not a host name"),
    ({"caFile": "relative.pem"}, "caFile must name an existing certificate file"),
    ({"user": ""}, "user is missing"),
    ({"name": "a\nb"}, "control characters"),
    ({"signature": "ok\n\x1b[31m"}, "signature is too long or has control characters"),
    ({"identities": [{"name": "X", "email": "not-an-address"}]}, "identity 1's email must be an e-mail address"),
    ({"identities": [{"email": "a@example.test"}, {"email": "A@example.test"}]}, "the address of two identities"),
    ({"identities": "a@example.test"}, "identities must be a list"),
], ids=lambda value: str(value)[:30])
def test_settings_are_checked(servers, core, change, words):
    settings = account_of(servers, "bob", **change)
    del settings["id"]
    assert words in core.error("accounts.save", settings)
    assert core.ok("accounts.list")["accounts"] == []


def test_an_account_from_the_ui_syncs_reads_archives_and_sends(servers, fresh_user, core, tmp_path, capfd):
    user, recipient = fresh_user(), fresh_user()
    servers.dovecot.deliver(user, [b"Subject: first\r\nMessage-ID: <first@example.test>\r\n\r\nOne.\r\n",
                                   b"Subject: second\r\n\r\nTwo.\r\n"])
    settings = account_of(servers, user)
    del settings["id"]
    account = core.ok("accounts.save", settings)["account"]
    stored = (core.data / "Accounts" / "accounts.json").read_text()
    assert json.loads(stored)[0]["imapPort"] == servers.dovecot.imaps_port
    core.ok("accounts.unlock", {"account": account["id"], "password": USERS[user]})
    core.outbox.wait(lambda name, result: name == "accounts.status" and result["state"] == "ready", "ready")

    state = core.ok("accounts.open", {"account": account["id"]})
    assert state["state"] == "ready" and state["total"] == 2 and state["unread"] == 2
    listed = core.ok("mail.list", {"offset": 0, "count": 10})["messages"]
    assert [message["subject"] for message in listed] == ["second", "first"]
    first = next(message["number"] for message in listed if message["subject"] == "first")
    core.ok("mail.markRead", {"number": first, "read": True})
    server = Remote(servers, user)
    try:
        wait_until(lambda: "\\Seen" in server.uids()[1], "the read flag on the server")
        core.ok("mail.move", {"folder": "", "number": first, "to": "Archive"})
        wait_until(lambda: sorted(server.uids()) == [2] and len(server.uids("Archive")) == 1, "the move")
    finally:
        server.close()
    assert core.ok("mail.list", {"offset": 0, "count": 10})["total"] == 1
    archived = core.ok("mail.list", {"folder": "Archive", "offset": 0, "count": 10})["messages"]
    assert [message["subject"] for message in archived] == ["first"]

    # Sent from a draft the composer saved (with a file attached), which goes once it is sent.
    attached = tmp_path / "notes.txt"
    attached.write_text("attached text")
    draft = core.ok("mail.saveDraft", {"to": servers.dovecot.address(recipient), "subject": "Re: first",
                                       "body": "Answer.", "attach": [str(attached)]})
    escaping = {"account": account["id"], "draft": "../" + draft["id"]}
    assert core.error("accounts.send", escaping) == "There is no such draft."
    token = core.ok("accounts.send", {"account": account["id"], "draft": draft["id"],
                                      "inReplyTo": "<first@example.test>",
                                      "references": "<root@example.test>"})["token"]
    sent = core.outbox.wait(lambda name, result: name == "accounts.sent" and result["token"] == token, "sent")
    assert sent["ok"], sent
    inbox = Remote(servers, recipient)
    try:
        body = wait_until(lambda: inbox.bodies(), "the reply at the recipient")[0]
    finally:
        inbox.close()
    assert b"In-Reply-To: <first@example.test>" in body
    assert b"References: <root@example.test> <first@example.test>" in body
    assert b"attached text" in body or b"YXR0YWNoZWQgdGV4dA" in body
    assert not list((core.data / "Accounts" / account["id"] / "Maildir" / ".Drafts" / "cur").iterdir())

    core.dispatcher.stop()
    output = capfd.readouterr()
    for where in [output.out, output.err] + [path.read_bytes().decode("utf-8", "replace")
                                             for path in core.data.rglob("*") if path.is_file()]:
        assert USERS[user] not in where


def opened_account(servers, core, user):
    settings = account_of(servers, user)
    del settings["id"]
    account = core.ok("accounts.save", settings)["account"]
    core.ok("accounts.unlock", {"account": account["id"], "password": USERS[user]})
    core.outbox.wait(lambda name, result: name == "accounts.status" and result["state"] == "ready", "ready")
    core.ok("accounts.open", {"account": account["id"]})
    return account


def numbers_by_subject(core, folder=""):
    listed = core.ok("mail.list", {"folder": folder, "offset": 0, "count": 50})["messages"]
    return {message["subject"]: message["number"] for message in listed}


def test_delete_goes_to_trash_and_only_delete_permanently_and_empty_trash_remove_for_good(servers, user, core):
    servers.dovecot.deliver(user, [b"Subject: %s\r\nMessage-ID: <%s@example.test>\r\n\r\nText.\r\n" % (name, name)
                                   for name in (b"binned", b"gone", b"emptied")])
    opened_account(servers, core, user)
    server = Remote(servers, user)
    try:
        numbers = numbers_by_subject(core)
        core.ok("mail.move", {"folder": "", "number": numbers["binned"], "to": "Trash"})
        core.ok("mail.move", {"folder": "", "number": numbers["emptied"], "to": "Trash"})
        wait_until(lambda: len(server.uids("Trash")) == 2 and len(server.uids()) == 1, "the deletes in Trash")
        core.ok("mail.deletePermanently", {"folder": "", "number": numbers["gone"]})
        wait_until(lambda: server.uids() == {}, "the message removed for good")
        assert len(server.uids("Trash")) == 2
        wait_until(lambda: set(numbers_by_subject(core, "Trash")) == {"binned", "emptied"}, "Trash shown")
        binned = numbers_by_subject(core, "Trash")["binned"]
        core.ok("mail.deletePermanently", {"folder": "Trash", "number": binned})
        wait_until(lambda: len(server.uids("Trash")) == 1, "one removed from Trash")
        # Arrives in Trash from another client after the person emptied it here: it stays.
        answer = core.ok("mail.emptyTrash")
        assert answer["removed"] == 1 and answer["folders"][0]["total"] == 0
        server.imap.append("Trash", None, None, b"Subject: later\r\n\r\nAfter.\r\n")
        wait_until(lambda: [subject.split(b"\r\n")[0] for subject in server.bodies("Trash")] == [b"Subject: later"],
                   "Trash emptied of what it held")
        assert server.uids() == {}
    finally:
        server.close()


def test_a_draft_discarded_in_an_account_goes_from_the_server_and_is_not_fetched_again(servers, user, core):
    opened_account(servers, core, user)
    server = Remote(servers, user)
    try:
        draft = core.ok("mail.saveDraft", {"to": "ann@example.test", "subject": "Second thoughts", "body": "No."})
        wait_until(lambda: len(server.uids("Drafts")) == 1, "the draft stored on the server")
        core.ok("mail.deleteDraft", {"draft": draft["id"]})
        wait_until(lambda: server.uids("Drafts") == {}, "the draft removed on the server")
        assert core.ok("mail.list", {"folder": "Drafts", "offset": 0, "count": 10})["total"] == 0
    finally:
        server.close()


def test_a_send_without_the_password_is_answered_never_left_waiting(servers, fresh_user, core):
    """No password yet: the send is refused at once with what it needs. A password the server
    refuses: the send ends with the kind "password". With the right one it goes, once."""
    user, recipient = fresh_user(), fresh_user()
    settings = account_of(servers, user)
    del settings["id"]
    account = core.ok("accounts.save", settings)["account"]
    message = {"account": account["id"], "to": servers.dovecot.address(recipient), "subject": "Once",
               "body": "Only once."}
    assert core.ok("accounts.send", message) == {"token": None, "needs": "password"}

    core.ok("accounts.unlock", {"account": account["id"], "password": "not the password"})
    token = core.ok("accounts.send", message)["token"]
    if token is None:
        # Refused before the send came: the answer says so just the same.
        assert core.ok("accounts.send", message)["needs"] == "password"
    else:
        refused = core.outbox.wait(lambda name, result: name == "accounts.sent" and result["token"] == token, "sent")
        assert not refused["ok"] and refused["kind"] in ("password", "locked"), refused

    core.ok("accounts.unlock", {"account": account["id"], "password": USERS[user]})
    token = core.ok("accounts.send", message)["token"]
    sent = core.outbox.wait(lambda name, result: name == "accounts.sent" and result["token"] == token, "sent")
    assert sent["ok"], sent
    inbox = Remote(servers, recipient)
    try:
        wait_until(lambda: inbox.bodies(), "the message at the recipient")
        assert len(inbox.bodies()) == 1
    finally:
        inbox.close()
