"""Connections to an account's servers with imaplib and smtplib over TLS that is always verified
(the system's trust store, or the account's CA file, and the host name), and the failures as
sentences for the person."""
import imaplib
import smtplib
import socket
import ssl

from . import imapreader
from . import sasl
from .localstore import LocalError

TIMEOUT = 60


class AccountError(Exception):
    """A failure to show on the account page. kind: "password", "signin" (the OAuth sign-in is no
    longer good), "certificate", "network", "server"; retry tells whether trying again later may
    help without the person's doing."""

    def __init__(self, kind, text, retry):
        super().__init__(text)
        self.kind = kind
        self.retry = retry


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
        refused = "; ".join("%s (%s)" % (address, _reply(reply)) for address, reply in error.recipients.items())
        return AccountError("server", "The %s refused the recipients: %s." % (where, refused), False)
    if isinstance(error, smtplib.SMTPResponseException):
        return AccountError("server", "The %s refused the message: %s." % (where, _reply(
            (error.smtp_code, error.smtp_error))), True)
    if isinstance(error, smtplib.SMTPServerDisconnected):
        return AccountError("network", "The %s closed the connection%s." % (
            where, ": " + _text(error) if str(error) else ""), True)
    if isinstance(error, imaplib.IMAP4.abort):
        return AccountError("network", "The %s closed the connection: %s." % (where, _text(error)), True)
    return AccountError("server", "The %s failed: %s." % (where, _text(error)), True)


def _reply(reply):
    code, text = reply
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    return ("%s %s" % (code, " ".join(str(text).split()))).strip()[:300]


def _text(error):
    text = str(error) or type(error).__name__
    return text if len(text) < 300 else text[:300] + "…"


def open_imap(account, password, timeout=TIMEOUT):
    """A logged-in imaplib connection whose reads give up after timeout seconds; raises
    AccountError. password: a text, or an OAuth credential (oauth.Credential)."""
    host, port = account["imapHost"], account["imapPort"]
    imap = None
    try:
        context = tls_context(account)
        largest = account.get("maxMessageSize")
        if account["imapSecurity"] == "tls":
            imap = imapreader.IMAP4_SSL(host, port, ssl_context=context, timeout=timeout, max_message_size=largest)
        else:
            imap = imapreader.IMAP4(host, port, timeout=timeout, max_message_size=largest)
            imap.starttls(context)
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
    try:
        context = tls_context(account)
        if account["smtpSecurity"] == "tls":
            smtp = smtplib.SMTP_SSL(host, port, context=context, timeout=TIMEOUT)
        else:
            smtp = smtplib.SMTP(host, port, timeout=TIMEOUT)
            smtp.starttls(context=context)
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
