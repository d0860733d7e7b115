"""Finding an address's servers, against servers the test starts on this machine: an autoconfig
document over HTTPS (its own CA), SRV records from dnsmasq, and common host names answered by the
test Dovecot and Postfix; what each finds passes the login check."""
import pytest

from conftest import USERS
from mailservers.discovery import DOCUMENT, AutoconfigServer, SrvServer, dnsmasq_program
from quorax.accounts import discover, setup


def account_from(found, servers, address, user):
    return {"id": "x", "email": address, "user": found["user"] if found["user"] != address else user,
            "imapHost": found["imap"]["host"], "imapPort": found["imap"]["port"],
            "imapSecurity": found["imap"]["security"], "smtpHost": found["smtp"]["host"],
            "smtpPort": found["smtp"]["port"], "smtpSecurity": found["smtp"]["security"],
            "caFile": str(servers.ca.ca_cert)}


@pytest.mark.parametrize("document, found", [
    (DOCUMENT % {"host": "mail.example.test", "imap": 993, "smtp": 587},
     {"imap": {"host": "mail.example.test", "port": 993, "security": "tls"},
      "smtp": {"host": "mail.example.test", "port": 587, "security": "starttls"}, "user": "ann"}),
    # Plain text is never taken, nor a document without both servers, nor one that is no XML.
    (DOCUMENT.replace("SSL</socketType>\n    <username>", "plain</socketType>\n    <username>") %
     {"host": "h", "imap": 143, "smtp": 25}, None),
    ("<clientConfig><emailProvider/></clientConfig>", None),
    ("<not xml", None),
])
def test_autoconfig_documents(document, found):
    assert discover.parse_autoconfig(document.encode(), "ann@example.test") == found


@pytest.fixture
def autoconfig_server(servers):
    document = DOCUMENT % {"host": "localhost", "imap": servers.dovecot.imaps_port,
                           "smtp": servers.postfix.submission_port}
    try:
        server = AutoconfigServer(servers.ca, document)
    except OSError as error:
        pytest.skip("port 443 of 127.0.0.1 cannot be had: %s" % error)
    with server:
        yield server.asked


def test_found_from_an_autoconfig_document(servers, user, autoconfig_server):
    address = user + "@localhost"
    found = discover.discover(address, {"caFile": str(servers.ca.ca_cert)})
    assert found["source"] == "autoconfig" and found["url"] == \
        "https://localhost/.well-known/autoconfig/mail/config-v1.1.xml"
    assert found["imap"] == {"host": "localhost", "port": servers.dovecot.imaps_port, "security": "tls"}
    assert found["user"] == user and autoconfig_server[0].endswith("emailaddress=" + user + "%40localhost")
    assert setup.check(account_from(found, servers, address, user), USERS[user])["ok"]
    # Without the CA the document is not trusted, and so not used.
    assert discover.autoconfig(address, {}) is None


def _up(address):
    host, port = address.split(":")
    try:
        return bool(discover.srv_records("_imaps._tcp.srv.test", (host, int(port))))
    except OSError:
        return False


@pytest.fixture
def dns_server(servers):
    """dnsmasq with the SRV records of srv.test only."""
    if dnsmasq_program() is None:
        pytest.skip("dnsmasq is not installed (scripts/install-deps installs dnsmasq-base)")
    with SrvServer([("_imaps._tcp.srv.test", "localhost", servers.dovecot.imaps_port),
                    ("_submission._tcp.srv.test", "localhost", servers.postfix.submission_port),
                    ("_submissions._tcp.srv.test", ".", 0)], _up) as server:
        yield server.address


def test_found_from_srv_records(servers, user, dns_server):
    address = user + "@srv.test"
    found = discover.srv(address, {"dnsServer": dns_server})
    # _submissions says "not here" (target "."): submission with STARTTLS is taken.
    assert found == {"imap": {"host": "localhost", "port": servers.dovecot.imaps_port, "security": "tls"},
                     "smtp": {"host": "localhost", "port": servers.postfix.submission_port, "security": "starttls"},
                     "user": address, "source": "srv"}
    assert setup.check(account_from(found, servers, address, user), USERS[user])["ok"]
    assert discover.srv(user + "@other.test", {"dnsServer": dns_server}) is None


def test_found_by_guessing_common_names(servers, user, monkeypatch):
    # The usual ports belong to the machine; the test servers' ports stand in for them.
    monkeypatch.setattr(discover, "GUESSES", {
        "imap": (("imap.", "mail.", ""), ((servers.dovecot.imaps_port, "tls"),)),
        "smtp": (("smtp.", "mail.", ""), ((servers.postfix.submission_port, "starttls"),))})
    address = user + "@localhost"
    found = discover.guess(address, {})
    assert found["source"] == "guess" and found["imap"]["host"] == "localhost"
    assert setup.check(account_from(found, servers, address, user), USERS[user])["ok"]
