"""Real mail servers for tests: Dovecot (IMAP, LMTP) and a private Postfix instance delivering to
it, on free ports of 127.0.0.1, with a test CA of their own. Everything lives in one temporary
folder of their own; `MailServers` stops every process it started and removes the folder.

    with MailServers({"alice": "pw1", "bob": "pw2"}) as servers:
        servers.dovecot.imaps_port, servers.postfix.submission_port, servers.ca.ca_cert

oauth (see Dovecot) adds XOAUTH2 and OAUTHBEARER, over IMAP and through Dovecot to Postfix.

The folder is not below pytest's temporary tree: the servers run as their own users (dovecot,
dovenull, postfix), and pytest keeps its tree to root alone (mode 0700), resetting it whenever
another pytest starts.
"""
import os
import shutil
import tempfile
from pathlib import Path

from .dovecot import DOMAIN, Dovecot
from .postfix import Postfix
from .tlsfiles import TestCA

REQUIRED = {"dovecot": "dovecot-imapd and dovecot-lmtpd", "postfix": "postfix", "openssl": "openssl"}


def missing_programs():
    """The Debian packages to install before these servers can run (scripts/install-deps does)."""
    return [package for program, package in REQUIRED.items() if shutil.which(program) is None
            and shutil.which(program, path="/usr/sbin:/sbin") is None]


class MailServers:
    def __init__(self, users, smtp=True, oauth=None):
        self.root = Path(tempfile.mkdtemp(prefix="pavo-mailservers-"))
        os.chmod(self.root, 0o711)
        self.ca = TestCA(self.root / "tls")
        self.dovecot = Dovecot(self.root / "dovecot", self.ca, users, oauth)
        self.postfix = Postfix(self.root / "postfix", self.ca, self.dovecot) if smtp else None

    def __enter__(self):
        missing = missing_programs()
        if missing:
            raise RuntimeError("The test mail servers need: %s (scripts/install-deps installs them)"
                               % ", ".join(missing))
        try:
            self.dovecot.start()
            if self.postfix is not None:
                self.postfix.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *details):
        self.close()

    def close(self):
        try:
            if self.postfix is not None:
                self.postfix.stop()
            self.dovecot.stop()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)


__all__ = ["DOMAIN", "MailServers", "Dovecot", "Postfix", "TestCA", "missing_programs"]
