"""Checking an account before it is saved, against the real servers: the login on both servers
with each failure's server and reason, and a certificate that does not verify: its details for
the prompt, trusted by its fingerprint (pinned), and a different one refused as changed."""
import hashlib
import ssl

import pytest

from conftest import USERS, account_of
from quorax.accounts import setup

WRONG = "0" * 64


def fingerprint_of(port):
    der = ssl.PEM_cert_to_DER_cert(ssl.get_server_certificate(("localhost", port)))
    return hashlib.sha256(der).hexdigest()


def test_a_check_names_the_server_and_why(servers, user):
    good = setup.check(account_of(servers, user), USERS[user])
    assert good["ok"] and good["imap"]["ok"] and good["smtp"]["ok"], good
    refused = setup.check(account_of(servers, user), "wrong")
    assert not refused["ok"] and refused["imap"]["kind"] == "password"
    assert "IMAP server localhost:%d refused the user name or password" % servers.dovecot.imaps_port \
        in refused["imap"]["error"]
    closed = setup.check(account_of(servers, user, smtpPort=1), USERS[user])
    assert closed["imap"]["ok"] and not closed["smtp"]["ok"] and "SMTP server localhost:1" in closed["smtp"]["error"]


def test_an_untrusted_certificate_is_described_then_pinned_and_a_changed_one_refused(servers, user):
    imap_print = fingerprint_of(servers.dovecot.imaps_port)
    untrusted = setup.check(account_of(servers, user, caFile=""), USERS[user])
    assert not untrusted["ok"]
    certificate = untrusted["imap"]["certificate"]
    assert untrusted["imap"]["kind"] == "certificate" and "cannot be trusted" in untrusted["imap"]["error"]
    assert certificate["sha256"] == imap_print and certificate["changed"] is False
    assert "Pavo Test CA" in certificate["issuer"] and certificate["subject"] and certificate["notAfter"]
    # The submission port speaks STARTTLS: its certificate is read after the upgrade.
    smtp_print = untrusted["smtp"]["certificate"]["sha256"]
    assert untrusted["smtp"]["kind"] == "certificate" and len(smtp_print) == 64

    pinned = setup.check(account_of(servers, user, caFile="", trusted=[imap_print, smtp_print]), USERS[user])
    assert pinned["ok"], pinned

    changed = setup.check(account_of(servers, user, caFile="", trusted=[WRONG]), USERS[user])
    assert changed["imap"]["kind"] == "certificate" and changed["imap"]["certificate"]["changed"] is True
    assert "has changed" in changed["imap"]["error"] and imap_print in changed["imap"]["error"]
    # A wrong password behind a changed certificate is never sent: the refusal is the certificate's.
    assert setup.check(account_of(servers, user, caFile="", trusted=[WRONG]), "wrong")["imap"]["kind"] == "certificate"


@pytest.mark.parametrize("trusted, words", [
    (["abc"], "trusted must be a list of SHA-256 fingerprints"),
    ("f" * 64, "trusted must be a list"),
])
def test_trusted_fingerprints_are_checked(trusted, words):
    from quorax.accounts.settings import SettingsError, validated
    with pytest.raises(SettingsError, match=words):
        validated({"email": "a@example.test", "imapHost": "h", "imapPort": 993, "imapSecurity": "tls",
                   "smtpHost": "h", "smtpPort": 587, "smtpSecurity": "starttls", "user": "a", "trusted": trusted})


def test_a_certificate_cut_short_is_said_not_read():
    from quorax.accounts import certinfo
    for data in (b"", b"\x30\x82\xff\xff", b"\x30\x03\x02\x01"):
        with pytest.raises(certinfo.CertificateError):
            certinfo.describe(data)
