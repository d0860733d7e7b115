"""The test mail servers themselves: TLS only with the test CA, authentication, submission through
Postfix into the recipient's INBOX, and a stop that leaves nothing running."""
import imaplib
import smtplib
import socket
import ssl
import subprocess
import time

import pytest

from mailservers import MailServers

USERS = {"alice": "alice-secret", "bob": "bob-secret"}
MESSAGE = b"From: bob@example.test\r\nTo: alice@example.test\r\nSubject: %s\r\n\r\nHello.\r\n"


@pytest.fixture(scope="module")
def servers():
    with MailServers(USERS) as servers:
        yield servers


def trusting(servers):
    return ssl.create_default_context(cafile=str(servers.ca.ca_cert))


def inbox_subjects(servers, user):
    with imaplib.IMAP4_SSL("localhost", servers.dovecot.imaps_port, ssl_context=trusting(servers)) as imap:
        imap.login(user, USERS[user])
        imap.select("INBOX", readonly=True)
        _, data = imap.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        return [part[1].decode().split(":", 1)[1].strip() for part in data if isinstance(part, tuple)]


def wait_subject(servers, user, subject, limit=20):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if subject in inbox_subjects(servers, user):
            return True
        time.sleep(0.05)
    return False


def test_imap_needs_the_test_ca_and_the_right_password(servers):
    port = servers.dovecot.imaps_port
    with pytest.raises(ssl.SSLCertVerificationError):
        imaplib.IMAP4_SSL("localhost", port, ssl_context=ssl.create_default_context())
    with imaplib.IMAP4_SSL("localhost", port, ssl_context=trusting(servers)) as imap:
        with pytest.raises(imaplib.IMAP4.error, match="AUTHENTICATIONFAILED"):
            imap.login("alice", "wrong")
    with imaplib.IMAP4("localhost", servers.dovecot.imap_port) as imap:
        imap.starttls(trusting(servers))
        assert imap.login("alice", USERS["alice"])[0] == "OK"
        _, folders = imap.list()
        assert {line.decode().rsplit(" ", 1)[1] for line in folders} >= {"INBOX", "Sent", "Archive", "Trash"}


def test_lmtp_delivers_into_the_inbox(servers):
    servers.dovecot.deliver("alice", [MESSAGE % b"lmtp one", MESSAGE % b"lmtp two"])
    subjects = inbox_subjects(servers, "alice")
    assert subjects[-2:] == ["lmtp one", "lmtp two"]


@pytest.mark.parametrize("wrapped", [False, True], ids=["starttls", "tls"])
def test_submission_reaches_the_recipient_over_imap(servers, wrapped):
    subject = "submitted %s" % ("tls" if wrapped else "starttls")
    if wrapped:
        smtp = smtplib.SMTP_SSL("localhost", servers.postfix.smtps_port, context=trusting(servers), timeout=30)
    else:
        smtp = smtplib.SMTP("localhost", servers.postfix.submission_port, timeout=30)
        smtp.starttls(context=trusting(servers))
    with smtp:
        smtp.login("bob", USERS["bob"])
        smtp.sendmail("bob@example.test", ["alice@example.test"], MESSAGE % subject.encode())
    assert wait_subject(servers, "alice", subject)


def test_submission_refuses_unauthenticated_mail_and_wrong_passwords(servers):
    with smtplib.SMTP("localhost", servers.postfix.submission_port, timeout=30) as smtp:
        with pytest.raises(smtplib.SMTPException):
            smtp.sendmail("bob@example.test", ["alice@example.test"], MESSAGE % b"before tls")
    with smtplib.SMTP("localhost", servers.postfix.submission_port, timeout=30) as smtp:
        smtp.starttls(context=trusting(servers))
        with pytest.raises(smtplib.SMTPAuthenticationError):
            smtp.login("bob", "wrong")
    with smtplib.SMTP("localhost", servers.postfix.submission_port, timeout=30) as smtp:
        smtp.starttls(context=trusting(servers))
        with pytest.raises(smtplib.SMTPRecipientsRefused):
            smtp.sendmail("bob@example.test", ["alice@example.test"], MESSAGE % b"no auth")


def test_held_imap_processes_stop_and_answer_once_continued(servers):
    with imaplib.IMAP4_SSL("localhost", servers.dovecot.imaps_port, ssl_context=trusting(servers),
                           timeout=30) as imap:
        imap.login("alice", USERS["alice"])
        before = int(imap.select("INBOX")[1][0])
        with servers.dovecot.imap_held() as held:
            assert held
            assert set(servers.dovecot.imap_processes()[pid] for pid in held) == {"T"}
            # Delivery goes on meanwhile.
            servers.dovecot.deliver("alice", MESSAGE % b"while held")
        assert "T" not in [servers.dovecot.imap_processes()[pid] for pid in held]
        assert imap.noop()[0] == "OK"
        assert int(imap.select("INBOX")[1][0]) == before + 1


@pytest.mark.parametrize("server", ["dovecot", "postfix"])
def test_a_port_taken_before_the_first_start_is_replaced_by_a_free_one(server):
    """As when an outgoing connection's own port is the one picked for a server: bound, not listening."""
    servers = MailServers({"erin": "erin-secret"})
    held = socket.socket()
    try:
        port = servers.dovecot.imap_port if server == "dovecot" else servers.postfix.submission_port
        held.bind(("127.0.0.1", port))
        with servers:
            assert port not in (servers.dovecot.imap_port, servers.postfix.submission_port)
            with imaplib.IMAP4("localhost", servers.dovecot.imap_port, timeout=30) as imap:
                imap.starttls(ssl_context=trusting(servers))
                imap.login("erin", "erin-secret")
            with smtplib.SMTP("localhost", servers.postfix.submission_port, timeout=30) as smtp:
                assert smtp.starttls(context=trusting(servers))[0] == 220
    finally:
        held.close()


def running_below(path):
    """Processes whose command line names path; killed children may take a moment to go."""
    deadline = time.monotonic() + 10
    while True:
        found = subprocess.run(["pgrep", "-f", str(path)], stdout=subprocess.PIPE, text=True).stdout
        if not found or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


def test_stop_ends_every_process_and_a_restart_keeps_the_mail():
    with MailServers({"carol": "carol-secret"}, smtp=False) as servers:
        root = servers.root
        servers.dovecot.deliver("carol", MESSAGE % b"kept")
        servers.dovecot.stop()
        assert running_below(root) == ""
        with pytest.raises(OSError):
            imaplib.IMAP4_SSL("localhost", servers.dovecot.imaps_port, ssl_context=trusting(servers))
        servers.dovecot.start()
        with imaplib.IMAP4_SSL("localhost", servers.dovecot.imaps_port, ssl_context=trusting(servers)) as imap:
            imap.login("carol", "carol-secret")
            assert imap.select("INBOX")[1] == [b"1"]
    assert running_below(root) == ""
    assert not root.exists()
