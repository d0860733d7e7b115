"""Logging in with an OAuth 2.0 access token: SASL XOAUTH2 and OAUTHBEARER (RFC 7628) for IMAP
and SMTP. A token the server refuses is renewed once and tried once more; a renewal the provider
refuses means the person has to sign in again, which nothing here retries."""
import imaplib
import smtplib

from . import connect
from .oauth import OAuthError


class Refused(Exception):
    """The server refused the token (its error text, never the token)."""


def initial_response(mechanism, user, token, host, port):
    if mechanism == "OAUTHBEARER":
        # The authorization identity of the GS2 header escapes "," and "=" (RFC 5801).
        name = user.replace("=", "=3D").replace(",", "=2C")
        return "n,a=%s,\x01host=%s\x01port=%d\x01auth=Bearer %s\x01\x01" % (name, host, port, token)
    return "user=%s\x01auth=Bearer %s\x01\x01" % (user, token)


def _chosen(preferred, offered):
    """The provider's mechanism when the server offers it, else the other one it offers."""
    if preferred in offered or not offered:
        return preferred
    return next((name for name in ("OAUTHBEARER", "XOAUTH2") if name in offered), preferred)


class _Exchange:
    """The client's side of the SASL exchange: the initial response, then, to the error the server
    sends as a challenge, the reply that ends the exchange (RFC 7628 section 3.2.3)."""

    def __init__(self, mechanism, response):
        self.mechanism = mechanism
        self.response = response
        self.said = None

    def next(self, challenge):
        if self.response is not None:
            response, self.response = self.response, None
            return response
        self.said = challenge
        return "\x01" if self.mechanism == "OAUTHBEARER" else ""


def _imap_attempt(imap, mechanism, user, token, host, port):
    exchange = _Exchange(mechanism, initial_response(mechanism, user, token, host, port))
    try:
        imap.authenticate(mechanism, lambda challenge: exchange.next(challenge).encode("ascii"))
    except imaplib.IMAP4.abort:
        raise
    except imaplib.IMAP4.error as error:
        raise Refused(str(error)) from None


def _smtp_attempt(smtp, mechanism, user, token, host, port):
    exchange = _Exchange(mechanism, initial_response(mechanism, user, token, host, port))
    try:
        smtp.auth(mechanism, lambda challenge=None: exchange.next(challenge), initial_response_ok=True)
    except smtplib.SMTPAuthenticationError as error:
        raise Refused(error.smtp_error.decode("utf-8", "replace") if isinstance(error.smtp_error, bytes)
                      else str(error)) from None


def _log_in(attempt, credential, what, host, port):
    """attempt(token) with the credential's token, renewed once if the server refuses it."""
    name = credential.provider["name"]
    try:
        token = credential.access_token()
        try:
            attempt(token)
            return
        except Refused:
            pass
        token = credential.renewed()
        try:
            attempt(token)
        except Refused as refused:
            text = "The %s server %s:%d refused the sign-in with %s (%s): sign in again." % (
                what, host, port, name, str(refused)[:200])
            raise connect.AccountError("signin", text, False) from None
    except OAuthError as error:
        if error.kind == "refused":
            raise connect.AccountError("signin", "%s Sign in again." % error, False) from None
        raise connect.AccountError("network" if error.kind == "network" else "server", str(error), True) from None


def imap_login(imap, account, credential):
    host, port = account["imapHost"], account["imapPort"]
    offered = [item.split("=", 1)[1] for item in imap.capabilities if item.startswith("AUTH=")]
    mechanism = _chosen(credential.mechanism, offered)
    _log_in(lambda token: _imap_attempt(imap, mechanism, account["user"], token, host, port),
            credential, "IMAP", host, port)


def smtp_login(smtp, account, credential):
    host, port = account["smtpHost"], account["smtpPort"]
    smtp.ehlo_or_helo_if_needed()
    offered = smtp.esmtp_features.get("auth", "").upper().split()
    mechanism = _chosen(credential.mechanism, offered)
    _log_in(lambda token: _smtp_attempt(smtp, mechanism, account["user"], token, host, port),
            credential, "SMTP", host, port)
