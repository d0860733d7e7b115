"""Connections to an account's servers with imaplib and smtplib over TLS that is always verified
(the system's trust store, or the account's CA file, and the host name), and the failures as
sentences for the person. A certificate that does not verify is used only when the person
trusted it: its SHA-256 fingerprint is among the account's "trusted", checked before anything
is sent; a different one is refused with a warning."""
import hashlib
import imaplib
import smtplib
import socket
import ssl

from . import certinfo, imapreader, sasl
from .localstore import LocalError

TIMEOUT = 60


class AccountError(Exception):
    """A failure to show on the account page. kind: "password", "signin" (the OAuth sign-in is no
    longer good), "certificate", "network", "server"; retry tells whether trying again later may
    help without the person's doing. certificate: the details of a certificate that did not
    verify ({host, port, subject, issuer, notBefore, notAfter, sha256, changed}), for the prompt."""

    def __init__(self, kind, text, retry, certificate=None):
        super().__init__(text)
        self.kind = kind
        self.retry = retry
        self.certificate = certificate


def fingerprint(der):
    return hashlib.sha256(der).hexdigest()


def describe_certificate(der, host, port):
    """What the trust prompt shows of a certificate (DER)."""
    details = {"host": host, "port": port, "sha256": fingerprint(der), "subject": "", "issuer": "",
               "notBefore": "", "notAfter": ""}
    try:
        details.update(certinfo.describe(der))
    except certinfo.CertificateError as error:
        # The fingerprint is what is pinned; the rest only helps the person decide.
        details["subject"] = "(cannot be read: %s)" % error
    return details


def _unverified_context():
    """For a certificate the person may trust by its fingerprint: the chain is not checked here,
    the fingerprint is, before a byte of the login goes out."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def tls_context(account):
    """Verification on, always: no setting turns it off; a CA file only adds what is trusted."""
    context = ssl.create_default_context(cafile=account.get("caFile") or None)
    context.check_hostname = True
    context.verify_mode = ssl.CERT_REQUIRED
    return context


def explain(error, what, host, port):
    """AccountError for an exception met while talking to host:port (what: "IMAP", "SMTP")."""
    where = "%s server %s:%d" % (what, host, port)
    if isinstance(error, AccountError):
        return error
    if isinstance(error, LocalError):
        return AccountError("disk", str(error), True)
    if isinstance(error, ssl.SSLCertVerificationError):
        return AccountError("certificate", "The certificate of the %s cannot be trusted: %s."
                            % (where, error.verify_message or error.reason), False)
    if isinstance(error, (socket.timeout, TimeoutError)):
        return AccountError("network", "The %s does not answer." % where, True)
    if isinstance(error, ssl.SSLError):
        reason = error.reason or error.strerror or _text(error)
        return AccountError("network", "A secure connection to the %s failed: %s." % (where, reason), True)
    if isinstance(error, socket.gaierror):
        return AccountError("network", "The %s cannot be found: %s." % (where, error.strerror), True)
    if isinstance(error, smtplib.SMTPAuthenticationError):
        return AccountError("password", "The %s refused the user name or password." % where, False)
    if isinstance(error, (ConnectionError, OSError)) and not isinstance(error, smtplib.SMTPException):
        return AccountError("network", "The %s cannot be reached: %s." % (where, error.strerror or error), True)
    if isinstance(error, smtplib.SMTPRecipientsRefused):
        refused = "; ".join("%s (%s)" % (address, reply_text(reply)) for address, reply in error.recipients.items())
        return AccountError("server", "The %s refused the recipients: %s." % (where, refused), False)
    if isinstance(error, smtplib.SMTPResponseException):
        return AccountError("server", "The %s refused the message: %s." % (where, reply_text(
            (error.smtp_code, error.smtp_error))), True)
    if isinstance(error, smtplib.SMTPServerDisconnected):
        return AccountError("network", "The %s closed the connection%s." % (
            where, ": " + _text(error) if str(error) else ""), True)
    if isinstance(error, imaplib.IMAP4.abort):
        return AccountError("network", "The %s closed the connection: %s." % (where, _text(error)), True)
    return AccountError("server", "The %s failed: %s." % (where, _text(error)), True)


def reply_text(reply):
    code, text = reply
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    return ("%s %s" % (code, " ".join(str(text).split()))).strip()[:300]


def _text(error):
    text = str(error) or type(error).__name__
    return text if len(text) < 300 else text[:300] + "…"


def _secured(account, connect, close, what, host, port):
    """A connection over verified TLS; else, for a certificate that does not verify, over TLS to
    a certificate the person trusted (its fingerprint), checked before anything is sent. An
    untrusted or changed one raises AccountError with its details."""
    try:
        return connect(tls_context(account))
    except ssl.SSLCertVerificationError as error:
        failure = error
    connection = connect(_unverified_context())
    der = connection.sock.getpeercert(binary_form=True) or b""
    if fingerprint(der) in (account.get("trusted") or []):
        return connection
    close(connection)
    changed = bool(account.get("trusted"))
    details = dict(describe_certificate(der, host, port), changed=changed)
    if changed:
        raise AccountError("certificate", "The certificate of the %s server %s:%d has changed: it is not the one "
                           "you trusted (now SHA-256 %s). Someone may be intercepting the connection; trust it "
                           "only once the provider confirms the change." % (what, host, port, details["sha256"]),
                           False, details)
    error = explain(failure, what, host, port)
    error.certificate = details
    raise error


def open_imap(account, password, timeout=TIMEOUT):
    """A logged-in imaplib connection whose reads give up after timeout seconds; raises
    AccountError. password: a text, or an OAuth credential (oauth.Credential)."""
    host, port = account["imapHost"], account["imapPort"]
    imap = None
    largest = account.get("maxMessageSize")

    def connect(context):
        if account["imapSecurity"] == "tls":
            return imapreader.IMAP4_SSL(host, port, ssl_context=context, timeout=timeout, max_message_size=largest)
        connection = imapreader.IMAP4(host, port, timeout=timeout, max_message_size=largest)
        try:
            connection.starttls(context)
        except BaseException:
            connection.shutdown()
            raise
        return connection

    try:
        imap = _secured(account, connect, lambda connection: connection.shutdown(), "IMAP", host, port)
        try:
            if isinstance(password, str):
                imap.login(account["user"], password)
            else:
                sasl.imap_login(imap, account, password)
        except imaplib.IMAP4.error as error:
            if "AUTHENTICATIONFAILED" in str(error) or "Authentication failed" in str(error):
                raise AccountError("password", "The IMAP server %s:%d refused the user name or password."
                                   % (host, port), False) from None
            raise
        # imaplib keeps the greeting's capabilities; servers name more (MOVE, UIDPLUS) once logged in.
        status, data = imap.capability()
        if status == "OK" and data and data[-1]:
            imap.capabilities = tuple(data[-1].decode("ascii", "replace").upper().split())
        return imap
    except Exception as error:
        if imap is not None:
            try:
                imap.shutdown()
            except OSError:
                pass
        raise explain(error, "IMAP", host, port) from None


def open_smtp(account, password):
    """A logged-in smtplib connection for submission; raises AccountError."""
    host, port = account["smtpHost"], account["smtpPort"]
    smtp = None

    def connect(context):
        if account["smtpSecurity"] == "tls":
            return smtplib.SMTP_SSL(host, port, context=context, timeout=TIMEOUT)
        connection = smtplib.SMTP(host, port, timeout=TIMEOUT)
        try:
            connection.starttls(context=context)
        except BaseException:
            connection.close()
            raise
        return connection

    try:
        smtp = _secured(account, connect, lambda connection: connection.close(), "SMTP", host, port)
        if isinstance(password, str):
            smtp.login(account["user"], password)
        else:
            sasl.smtp_login(smtp, account, password)
        return smtp
    except Exception as error:
        if smtp is not None:
            try:
                smtp.close()
            except OSError:
                pass
        raise explain(error, "SMTP", host, port) from None
