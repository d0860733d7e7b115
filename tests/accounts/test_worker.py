"""An account's worker thread against the real servers: the clear failures (wrong password,
untrusted certificate, no server), new mail pushed through IDLE, a draft saved in the local
copy while idling (told by the Maildir's watch, or polled for without one), sending through
Postfix with a copy in Sent, replies with their thread headers, a send that fails."""
import email
import email.policy
import email.utils
import os
import queue
import socket
import threading

import pytest

from quorax.accounts import idle, worker as worker_module
from quorax.accounts.worker import AccountWorker
from quorax.mail import watch
from conftest import USERS, Remote, account_of, wait_until

LIMIT = 20


class Reports:
    def __init__(self):
        self.queue = queue.Queue()
        self.seen = []

    def __call__(self, kind, fields):
        self.queue.put((kind, fields))

    def wait(self, test, what, limit=LIMIT):
        """The first report for which test(kind, fields) holds."""
        for kind, fields in self.seen:
            if test(kind, fields):
                return fields
        while True:
            try:
                kind, fields = self.queue.get(timeout=limit)
            except queue.Empty:
                raise AssertionError("no report %s; got %r" % (what, self.seen)) from None
            self.seen.append((kind, fields))
            if test(kind, fields):
                return fields

    def status(self, state):
        return self.wait(lambda kind, fields: kind == "status" and fields["state"] == state, "of " + state)


@pytest.fixture
def start(tmp_path):
    workers = []

    def start(account, password):
        reports = Reports()
        folder = tmp_path / account["id"]
        worker = AccountWorker(account, str(folder / "Maildir"), str(folder / "state"), reports)
        workers.append(worker)
        if password is not None:
            worker.set_password(password)
        return worker, reports
    yield start
    for worker in workers:
        worker.stop()
        assert not worker.thread.is_alive()


def closed_port():
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    return port


@pytest.mark.parametrize("change, password, state, words", [
    ({}, "wrong", "password", "refused the user name or password"),
    ({"caFile": ""}, None, "certificate", "cannot be trusted"),
    ({"imapHost": "127.0.0.1"}, None, "certificate", "cannot be trusted"),
    ({"imapPort": "closed"}, None, "offline", "cannot be reached"),
], ids=["wrong password", "untrusted CA", "name not in certificate", "no server"])
def test_failures_are_said_clearly(servers, user, start, change, password, state, words):
    if change.get("imapPort") == "closed":
        change = {"imapPort": closed_port()}
    worker, reports = start(account_of(servers, user, **change), password or USERS[user])
    status = reports.status(state)
    assert words in status["text"]
    assert not any(kind == "progress" for kind, _ in reports.seen)


def test_a_new_password_after_a_refused_one_connects(servers, user, start):
    worker, reports = start(account_of(servers, user), "wrong")
    reports.status("password")
    worker.set_password(USERS[user])
    reports.status("ready")


def test_new_mail_arrives_through_idle(servers, user, start, tmp_path):
    worker, reports = start(account_of(servers, user), USERS[user])
    reports.status("ready")
    servers.dovecot.deliver(user, b"Subject: pushed\r\n\r\nNew.\r\n")
    new = reports.wait(lambda kind, fields: kind == "new", "of new mail", limit=5)
    assert new["folders"] == {"INBOX": 1}
    assert len(list((tmp_path / worker.account["id"] / "Maildir" / "new").iterdir())) == 1


@pytest.mark.parametrize("watched", [True, False], ids=["watched", "polled without a watch"])
def test_a_draft_saved_in_the_local_copy_while_idling_reaches_the_server(servers, user, start, remote,
                                                                         monkeypatch, watched):
    from quorax.mail import drafts
    if not watched:
        monkeypatch.setattr(watch, "_LIBC", None)
    # Only the watch (or the local check without one) can tell of the draft before the test ends.
    monkeypatch.setattr(worker_module, "IDLE_RENEW_SECONDS", 600)
    idling = threading.Event()
    real_wait = idle.wait

    def wait(imap, wakes, limit):
        # With a watch the worker settles into a long IDLE (the first after a sync is short).
        if limit > worker_module.LOCAL_CHECK_SECONDS or not watched:
            idling.set()
        return real_wait(imap, wakes, limit)
    monkeypatch.setattr(idle, "wait", wait)
    servers.dovecot.deliver(user, b"Subject: one\r\n\r\n1\r\n")
    worker, reports = start(account_of(servers, user), USERS[user])
    reports.status("ready")
    assert (worker.watch.fileno() is not None) == watched
    assert idling.wait(LIMIT), "the worker never idled"
    drafts.save_draft(worker.root, "someone@example.test", "Kept", "Text.")
    server = remote(user)
    # Well within the IDLE's own renewal (minutes): the change wakes the worker.
    wait_until(lambda: len(server.uids("Drafts")) == 1, "the draft on the server")


def parsed(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def test_sending_reaches_the_recipient_and_keeps_a_copy_in_sent(servers, fresh_user, start):
    sender, recipient = fresh_user(), fresh_user()
    # The account's label is no one's name: From carries "Your name".
    worker, reports = start(account_of(servers, sender, name="Work", fullName="Sender Person"), USERS[sender])
    reports.status("ready")
    worker.send(1, {"to": "Rë Cipient <%s>" % servers.dovecot.address(recipient), "cc": "", "bcc": "",
                    "subject": "Grüße über SMTP", "body": "Hallo, wie geht’s?\n", "inReplyTo": "",
                    "references": "", "attachments": [{"name": "note.txt", "type": "text/plain",
                                                       "data": "aGVsbG8gZmlsZQ=="}]})
    sent = reports.wait(lambda kind, fields: kind == "sent", "of the send")
    assert sent["ok"] and sent["error"] == "", sent
    inbox = Remote(servers, recipient)
    try:
        bodies = wait_until(lambda: inbox.bodies(), "the message in the recipient's INBOX")
    finally:
        inbox.close()
    message = parsed(bodies[0])
    assert message["Subject"] == "Grüße über SMTP"
    assert message["From"].addresses[0].display_name == "Sender Person"
    assert message["To"].addresses[0].addr_spec == servers.dovecot.address(recipient)
    assert message["Message-ID"] == sent["messageId"] and message["Date"]
    assert message.get_body(("plain",)).get_content().replace("\r\n", "\n") == "Hallo, wie geht’s?\n"
    attachment = next(message.iter_attachments())
    assert attachment.get_filename() == "note.txt" and attachment.get_content() == "hello file"
    outbox = Remote(servers, sender)
    try:
        copies = outbox.bodies("Sent")
    finally:
        outbox.close()
    assert [parsed(copy)["Message-ID"] for copy in copies] == [sent["messageId"]]

    # The reply carries the thread.
    worker.send(2, {"to": servers.dovecot.address(recipient), "cc": "", "bcc": "", "subject": "Re: x",
                    "body": "Reply.", "inReplyTo": sent["messageId"], "references": "<root@example.test>",
                    "attachments": []})
    reply = reports.wait(lambda kind, fields: kind == "sent" and fields["token"] == 2, "of the reply")
    assert reply["ok"]
    inbox = Remote(servers, recipient)
    try:
        bodies = wait_until(lambda: len(inbox.bodies()) == 2 and inbox.bodies(), "the reply")
    finally:
        inbox.close()
    answer = parsed(bodies[1])
    assert answer["In-Reply-To"] == sent["messageId"]
    assert answer["References"].split() == ["<root@example.test>", sent["messageId"]]


def test_a_draft_goes_from_its_identity_to_its_bcc_recipients_unnamed(servers, fresh_user, start, tmp_path):
    """Saved by the composer with From, To and Bcc: each recipient gets it, no copy (delivered or
    in Sent) names the Bcc recipient, and From is the identity's name and address."""
    from quorax.mail import drafts
    sender, seen, hidden = fresh_user(), fresh_user(), fresh_user()
    other = "Helpdesk <help-%s@example.test>" % sender
    account = account_of(servers, sender, name="Work", fullName="Ann Sender",
                         identities=[{"name": "Help Desk", "email": "help-%s@example.test" % sender, "signature": ""}])
    worker, reports = start(account, USERS[sender])
    reports.status("ready")
    hidden_address = servers.dovecot.address(hidden)
    for token, sender_address, name in ((1, servers.dovecot.address(sender), "Ann Sender"),
                                        (2, other, "Help Desk")):
        draft_id, _ = drafts.save_draft(worker.root, servers.dovecot.address(seen), "Hello %d" % token, "Text.",
                                        bcc=hidden_address, sender=sender_address)
        worker.send(token, {"draft": drafts.draft_path(worker.root, draft_id), "identity": ""})
        sent = reports.wait(lambda kind, fields, token=token: kind == "sent" and fields["token"] == token, "sent")
        assert sent["ok"], sent
        for user in (seen, hidden):
            inbox = Remote(servers, user)
            try:
                bodies = wait_until(lambda: len(inbox.bodies()) == token and inbox.bodies(), "the copy of " + user)
            finally:
                inbox.close()
            message = parsed(bodies[-1])
            assert message["Subject"] == "Hello %d" % token
            assert (message["From"].addresses[0].display_name, message["From"].addresses[0].addr_spec) == \
                (name, email.utils.parseaddr(sender_address)[1])
            assert message["Bcc"] is None and hidden_address.encode() not in bodies[-1]
    outbox = Remote(servers, sender)
    try:
        copies = outbox.bodies("Sent")
    finally:
        outbox.close()
    assert len(copies) == 2 and not any(hidden_address.encode() in copy for copy in copies)


@pytest.mark.parametrize("fields, change, words", [
    ({"to": "not an address"}, {}, "is not an e-mail address"),
    ({"to": ""}, {}, "no recipient"),
    ({"to": "x@example.test"}, {"smtpPort": "closed"}, "SMTP server"),
    ({"to": "x@example.test"}, {"smtpSecurity": "tls"}, "SMTP server"),
], ids=["bad address", "no recipient", "no SMTP server", "TLS on the STARTTLS port"])
def test_a_send_that_fails_says_why(servers, user, start, fields, change, words):
    if change.get("smtpPort") == "closed":
        change = {"smtpPort": closed_port()}
    worker, reports = start(account_of(servers, user, **change), USERS[user])
    reports.status("ready")
    worker.send(7, dict({"cc": "", "bcc": "", "subject": "s", "body": "b", "inReplyTo": "", "references": "",
                         "attachments": []}, **fields))
    sent = reports.wait(lambda kind, fields: kind == "sent", "of the send")
    assert not sent["ok"] and words in sent["error"], sent


def test_the_maildir_removed_while_running_is_fetched_again_and_nothing_deleted(servers, user, start, tmp_path):
    import shutil
    servers.dovecot.deliver(user, [b"Subject: kept %d\r\nMessage-ID: <kept%d@example.test>\r\n\r\nText.\r\n"
                                   % (number, number) for number in range(20)])
    server = Remote(servers, user)
    try:
        server.imap.append("Archive", "(\\Seen)", None, b"Subject: archived\r\n\r\nOld.\r\n")
        before = server.inventory()
        worker, reports = start(account_of(servers, user), USERS[user])
        reports.status("ready")
        maildir = tmp_path / worker.account["id"] / "Maildir"
        assert len(list((maildir / "new").iterdir())) == 20
        # Gone at once, as when its disk is not mounted (removing it file by file races the
        # worker, which sees the change and syncs meanwhile).
        maildir.rename(maildir.with_name("removed"))
        shutil.rmtree(maildir.with_name("removed"))
        worker.wake()

        def count(folder):
            return len(list(folder.iterdir())) if folder.is_dir() else 0
        wait_until(lambda: count(maildir / "new") == 20 and count(maildir / ".Archive" / "cur") == 1,
                   "the copies fetched again")
        reports.seen.clear()
        worker.wake()
        reports.status("ready")
        assert server.inventory() == before
    finally:
        server.close()


def cut_after_the_message(monkeypatch):
    """The SMTP connection goes right after the message's end is sent, before the server's
    answer is read: the server has it, the client cannot know."""
    from quorax.accounts import worker as module
    real = module.open_smtp

    def opening(account, password):
        smtp = real(account, password)
        send = smtp.send

        def sending(chunk):
            send(chunk)
            if isinstance(chunk, bytes) and chunk.endswith(b"\r\n.\r\n"):
                smtp.sock.shutdown(socket.SHUT_RDWR)
        smtp.send = sending
        return smtp
    monkeypatch.setattr(module, "open_smtp", opening)
    return lambda: monkeypatch.setattr(module, "open_smtp", real)


def draft_fields(root, to, subject):
    from quorax.mail import drafts
    draft_id, relative = drafts.save_draft(str(root), to, subject, "Only once, please.")
    return {"draft": str(root / relative), "inReplyTo": "", "references": ""}, draft_id


def sent_report(reports, token):
    return reports.wait(lambda kind, fields: kind == "sent" and fields["token"] == token, "of send %s" % token)


def test_an_ambiguous_end_is_never_sent_again_on_its_own(servers, fresh_user, start, tmp_path, monkeypatch):
    sender, recipient = fresh_user(), fresh_user()
    account = account_of(servers, sender)
    worker, reports = start(account, USERS[sender])
    reports.status("ready")
    root = tmp_path / account["id"] / "Maildir"
    fields, draft_id = draft_fields(root, servers.dovecot.address(recipient), "Once")
    restore = cut_after_the_message(monkeypatch)
    worker.send(1, fields)
    first = sent_report(reports, 1)
    restore()
    assert not first["ok"] and first["maybeSent"] and "may have been sent" in first["error"], first
    inbox = Remote(servers, recipient)
    try:
        delivered = wait_until(lambda: inbox.bodies(), "the message at the recipient")
        assert parsed(delivered[0])["Message-ID"] == first["messageId"]
        # Send pressed again: not sent again, the person is asked.
        worker.send(2, fields)
        second = sent_report(reports, 2)
        assert not second["ok"] and second["maybeSent"] and second["messageId"] == first["messageId"]
        assert list((root / ".Drafts" / "cur").iterdir())
        # A program that ends and starts again does not send it either.
        worker.stop()
        worker, reports = start(account, USERS[sender])
        recovered = reports.wait(lambda kind, fields: kind == "sent" and fields.get("maybeSent"), "of the doubt")
        assert recovered["messageId"] == first["messageId"] and recovered["token"] is None
        reports.status("ready")
        # The person says send it: the same Message-ID, so recipients can tell it is one message.
        worker.send(3, dict(fields, again=True))
        assert sent_report(reports, 3)["ok"]
        both = wait_until(lambda: len(inbox.bodies()) == 2 and inbox.bodies(), "the copy sent again")
        assert {parsed(body)["Message-ID"] for body in both} == {first["messageId"]}
    finally:
        inbox.close()
    wait_until(lambda: not list((root / ".Drafts" / "cur").iterdir()), "the draft gone once sent")


def test_a_send_found_in_sent_after_an_ambiguous_end_is_filed_as_sent(servers, fresh_user, start, tmp_path,
                                                                      monkeypatch):
    sender, recipient = fresh_user(), fresh_user()
    account = account_of(servers, sender)
    worker, reports = start(account, USERS[sender])
    reports.status("ready")
    root = tmp_path / account["id"] / "Maildir"
    fields, draft_id = draft_fields(root, servers.dovecot.address(recipient), "Kept by the server")
    restore = cut_after_the_message(monkeypatch)
    worker.send(1, fields)
    first = sent_report(reports, 1)
    restore()
    assert first["maybeSent"]
    server = Remote(servers, sender)
    try:
        # A server that keeps its own copy of what it sent.
        server.imap.append("Sent", "(\\Seen)", None, b"Message-ID: %s\r\nSubject: Kept\r\n\r\nx\r\n"
                           % first["messageId"].encode())
        worker.send(2, fields)
        second = sent_report(reports, 2)
        assert second["ok"] and second["messageId"] == first["messageId"], second
        wait_until(lambda: not list((root / ".Drafts" / "cur").iterdir()), "the draft removed")
        wait_until(lambda: server.uids("Drafts") == {}, "the draft removed on the server")
        assert len(server.uids("Sent")) == 1
    finally:
        server.close()


def test_a_message_sent_whose_copy_cannot_be_stored_in_sent_is_kept_here_and_stored_later(
        servers, fresh_user, start, tmp_path):
    from faultproxy import cut_on_command
    sender, recipient = fresh_user(), fresh_user()
    account = account_of(servers, sender)
    worker, reports = start(account, USERS[sender])
    reports.status("ready")
    root = tmp_path / account["id"] / "Maildir"
    fields, draft_id = draft_fields(root, servers.dovecot.address(recipient), "Copy later")
    with worker.lock:
        cut_on_command(worker.imap, b"APPEND", False, b'"Sent"')
    worker.send(1, fields)
    sent = sent_report(reports, 1)
    assert sent["ok"] and "kept in Sent here" in sent["error"], sent
    server = Remote(servers, sender)
    try:
        copies = wait_until(lambda: server.bodies("Sent"), "the copy stored by a later sync")
        assert [parsed(copy)["Message-ID"] for copy in copies] == [sent["messageId"]]
        wait_until(lambda: server.uids("Drafts") == {}, "the draft gone from the server")
        reports.seen.clear()
        worker.wake()
        reports.status("ready")
        assert len(server.bodies("Sent")) == 1
    finally:
        server.close()
    assert [parsed(path.read_bytes())["Message-ID"] for path in (root / ".Sent" / "cur").iterdir()] == [
        sent["messageId"]]


def test_a_server_that_goes_quiet_is_said_to_be_waited_for(servers, user, start, monkeypatch):
    from faultproxy import FaultProxy
    from quorax.accounts import worker as module
    servers.dovecot.deliver(user, [b"Subject: %d\r\n\r\n%s\r\n" % (number, b"x" * 2000) for number in range(200)])
    monkeypatch.setattr(module, "WAIT_SECONDS", 0.5)
    proxy = FaultProxy(servers.dovecot.imaps_port, "stall", after=60000)
    try:
        worker, reports = start(account_of(servers, user, imapPort=proxy.port), USERS[user])
        waiting = reports.status("waiting")
        assert waiting["text"].startswith("Waiting for the server localhost…"), waiting
        assert not any(kind == "status" and fields["state"] == "ready" for kind, fields in reports.seen)
    finally:
        proxy.close()


def test_a_full_disk_is_said_to_be_the_local_disk(servers, user, start, monkeypatch):
    import errno
    from quorax.accounts import localstore

    def full(folder, *arguments):
        raise OSError(errno.ENOSPC, "No space left on device")
    monkeypatch.setattr(localstore.LocalFolder, "store", localstore.on_disk(full))
    servers.dovecot.deliver(user, b"Subject: big\r\n\r\nText.\r\n")
    worker, reports = start(account_of(servers, user), USERS[user])
    status = reports.status("disk")
    assert "There is no space left on the disk that holds Pavo's data (" in status["text"], status
    assert "IMAP server" not in status["text"]


def test_partial_files_and_temporaries_an_earlier_run_left_are_removed_at_start(servers, user, start, tmp_path):
    account = account_of(servers, user)
    folder = tmp_path / account["id"]
    old = {folder / "Maildir" / "tmp" / "1700000000.V1U1Fabcdef01.pavo", folder / "Maildir" / ".Drafts" / "tmp" /
           "1700000000.M1P1Q1.host", folder / "state" / ".INBOX.json.4242.tmp",
           folder / "state" / "journal" / ".0001-move.json.4242.tmp"}
    kept = {folder / "state" / "journal" / "00000000000000000001-000000-unknown.json",
            folder / "Maildir" / ".Drafts" / "cur" / "1700000000.M2P1Q1.host:2,DS"}
    for path in old | kept:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b'{"kind": "unknown", "folder": "", "messages": []}' if path.suffix == ".json"
                         else b"Subject: partial")
        os.utime(path, (1700000000, 1700000000))
    worker, reports = start(account, USERS[user])
    reports.status("ready")
    assert not any(path.exists() for path in old)
    assert all(path.exists() for path in kept)
