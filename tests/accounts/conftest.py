"""Shared by the account tests: the demo Core's code on the path, one set of real mail servers
per test module, accounts pointing at them, and small IMAP helpers seen from another client."""
import email
import hashlib
import imaplib
import ssl
import sys
import time
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TESTS.parent / "demo" / "core" / "Code"))
sys.path.insert(0, str(TESTS))

from mailservers import MailServers  # noqa: E402

# Users are made when the servers start (Dovecot may not see a users file changed within the
# same second); each test takes fresh ones from the pool.
USERS = {"bob": "bob-pw"}
USERS.update(("user%d" % number, "secret-%d" % number) for number in range(40))


@pytest.fixture(scope="module")
def servers():
    with MailServers(USERS) as servers:
        yield servers


@pytest.fixture
def fresh_user(servers):
    """Takes a user no test of the module had, so that tests sharing the servers see only their
    own mail."""
    taken = servers.__dict__.setdefault("taken", set())

    def take():
        name = next(name for name in USERS if name.startswith("user") and name not in taken)
        taken.add(name)
        return name
    return take


@pytest.fixture
def user(fresh_user):
    return fresh_user()


def account_of(servers, login, **changes):
    account = {"id": login + "0", "name": login.title(), "email": servers.dovecot.address(login),
               "imapHost": "localhost", "imapPort": servers.dovecot.imaps_port, "imapSecurity": "tls",
               "smtpHost": "localhost", "smtpPort": servers.postfix.submission_port, "smtpSecurity": "starttls",
               "user": login, "caFile": str(servers.ca.ca_cert)}
    account.update(changes)
    return account


class Remote:
    """Another client of the same account, to see and change what the server holds."""

    def __init__(self, servers, user):
        context = ssl.create_default_context(cafile=str(servers.ca.ca_cert))
        self.imap = imaplib.IMAP4_SSL("localhost", servers.dovecot.imaps_port, ssl_context=context)
        self.imap.login(user, USERS[user])

    def close(self):
        self.imap.logout()

    def uids(self, folder="INBOX"):
        """{uid: set of flags} of the folder."""
        status, data = self.imap.select('"%s"' % folder)
        assert status == "OK", (folder, data)
        if data == [b"0"]:
            return {}
        status, data = self.imap.uid("FETCH", "1:*", "(UID FLAGS)")
        found = {}
        for line in data:
            # Flag changes of other sessions come unasked, without the UID.
            if not line or b"UID " not in line:
                continue
            parts = line.decode().split("UID ", 1)[1]
            uid = int(parts.split()[0])
            flags = parts.split("FLAGS (", 1)[1].split(")", 1)[0].split()
            found[uid] = set(flags)
        return found

    def folders(self):
        status, data = self.imap.list('""', "*")
        return sorted(line.decode().rsplit(' "', 1)[-1].rstrip('"') if line.endswith(b'"')
                      else line.decode().rsplit(" ", 1)[-1] for line in data if line)

    def inventory(self, folders=None):
        """{folder: sorted [(Message-ID, flags, hash of the bytes, UID)]} of every folder: what
        the server holds, to compare before and after."""
        found = {}
        for folder in folders or self.folders():
            status, data = self.imap.select('"%s"' % folder, readonly=True)
            assert status == "OK", (folder, data)
            rows = []
            if data != [b"0"]:
                status, data = self.imap.uid("FETCH", "1:*", "(UID FLAGS BODY.PEEK[])")
                for part in data:
                    if not isinstance(part, tuple):
                        continue
                    header = part[0].decode()
                    flags = tuple(sorted(set(header.split("FLAGS (", 1)[1].split(")", 1)[0].split()) - {"\\Recent"}))
                    uid = int(header.split("UID ", 1)[1].split()[0].rstrip(")"))
                    message_id = email.message_from_bytes(part[1]).get("Message-ID")
                    rows.append((message_id, flags, hashlib.sha256(part[1]).hexdigest()[:16], uid))
            found[folder] = sorted(rows, key=lambda row: row[3])
        return found

    def bodies(self, folder="INBOX"):
        self.imap.select('"%s"' % folder, readonly=True)
        status, data = self.imap.uid("FETCH", "1:*", "(BODY.PEEK[])")
        return [part[1] for part in data if isinstance(part, tuple)]


@pytest.fixture
def remote(servers):
    opened = []

    def open_remote(user):
        opened.append(Remote(servers, user))
        return opened[-1]
    yield open_remote
    for client in opened:
        client.close()


def wait_until(test, what, limit=20):
    deadline = time.monotonic() + limit
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)
