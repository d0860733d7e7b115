"""Account settings, kept by the Core in <data directory>/Accounts/accounts.json. Passwords and
OAuth tokens are never among them: the UI keeps those in the desktop keyring and hands them over
when needed."""
import os
import re
import uuid

from .. import private
from . import atomic
from .imapreader import MAX_MESSAGE_SIZE

FOLDER = "Accounts"
FILE = "accounts.json"
SECURITY = ("tls", "starttls")
AUTH = ("password", "oauth2")
TEXT_LIMIT = 255
ID_PATTERN = re.compile(r"^[a-z0-9]{1,32}$")
# Host names and IP addresses only: the text goes to the resolver and the certificate check.
HOST_PATTERN = re.compile(r"^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$|^\[?[0-9A-Fa-f:.]+\]?$")
FIELDS = ("name", "email", "imapHost", "imapPort", "imapSecurity", "smtpHost", "smtpPort", "smtpSecurity",
          "user", "caFile", "auth", "provider", "fullName", "signature", "identities", "trusted")
# Kept by a save that does not name them: who the person is on this account ("Your name", a
# signature, further identities) and the certificates the person trusted.
KEPT_FIELDS = ("fullName", "signature", "identities", "trusted")
TRUSTED_LIMIT = 10
FINGERPRINT = re.compile(r"^[0-9a-f]{64}$")
SIGNATURE_LIMIT = 4000
IDENTITIES_LIMIT = 20


class SettingsError(ValueError):
    """A setting the person has to correct; the text says which and why."""


def _text(request, name, required=True):
    value = request.get(name, "")
    if not isinstance(value, str):
        raise SettingsError("%s must be a text." % name)
    value = value.strip()
    if required and not value:
        raise SettingsError("%s is missing." % name)
    if len(value) > TEXT_LIMIT or any(ord(c) < 32 for c in value):
        raise SettingsError("%s is too long or has control characters." % name)
    return value


def _signature(value, name):
    """Plain text of several lines: tabs and line ends are all the control characters it may have."""
    if not isinstance(value, str):
        raise SettingsError("%s must be a text." % name)
    value = value.replace("\r\n", "\n").strip("\n")
    if len(value) > SIGNATURE_LIMIT or any(ord(c) < 32 and c not in "\n\t" for c in value):
        raise SettingsError("%s is too long or has control characters." % name)
    return value


def _address(value, name):
    if "@" not in value or any(c.isspace() or c in "<>,\"" for c in value):
        raise SettingsError("%s must be an e-mail address." % name)
    return value


def _identities(request):
    """[{name, email, signature}] of the further identities; each address once."""
    given = request.get("identities") or []
    if not isinstance(given, list) or len(given) > IDENTITIES_LIMIT:
        raise SettingsError("identities must be a list of at most %d identities." % IDENTITIES_LIMIT)
    found = []
    for number, entry in enumerate(given, 1):
        if not isinstance(entry, dict):
            raise SettingsError("identity %d is not described right." % number)
        where = "identity %d's " % number
        identity = {"name": _text(entry, "name", required=False),
                    "email": _address(_text(entry, "email"), where + "email"),
                    "signature": _signature(entry.get("signature", ""), where + "signature")}
        if identity["email"].lower() in [other["email"].lower() for other in found]:
            raise SettingsError("%s is the address of two identities." % identity["email"])
        found.append(identity)
    return found


def _trusted(request):
    """The SHA-256 fingerprints (hex) of certificates the person trusted for this account."""
    given = request.get("trusted") or []
    if not isinstance(given, list) or len(given) > TRUSTED_LIMIT or not all(
            isinstance(entry, str) and FINGERPRINT.match(entry.lower()) for entry in given):
        raise SettingsError("trusted must be a list of SHA-256 fingerprints.")
    return sorted(set(entry.lower() for entry in given))


def _port(request, name):
    value = request.get(name)
    if isinstance(value, str) and value.strip().isdigit():
        value = int(value.strip())
    if isinstance(value, bool) or not isinstance(value, int) or not 0 < value < 65536:
        raise SettingsError("%s must be a port number from 1 to 65535." % name)
    return value


def _size(request, name, default):
    """A size in bytes from 1 MB to 2 GB; default when the request leaves it out."""
    value = request.get(name, default)
    if isinstance(value, bool) or not isinstance(value, int) or not 1024 * 1024 <= value <= 2 ** 31:
        raise SettingsError("%s must be a number of bytes from 1 MB to 2 GB." % name)
    return value


def _host(request, name):
    host = _text(request, name)
    if not HOST_PATTERN.match(host):
        raise SettingsError("%s is not a host name." % name)
    return host


def validated(request, existing_id=None):
    """The account a request describes, as it will be stored; raises SettingsError."""
    account = {
        "id": existing_id or uuid.uuid4().hex[:16],
        "name": _text(request, "name", required=False),
        "email": _text(request, "email"),
        "imapHost": _host(request, "imapHost"),
        "imapPort": _port(request, "imapPort"),
        "imapSecurity": _text(request, "imapSecurity"),
        "smtpHost": _host(request, "smtpHost"),
        "smtpPort": _port(request, "smtpPort"),
        "smtpSecurity": _text(request, "smtpSecurity"),
        "user": _text(request, "user"),
        "caFile": _text(request, "caFile", required=False),
        "auth": _text(request, "auth", required=False) or "password",
        "provider": _text(request, "provider", required=False),
        "maxMessageSize": _size(request, "maxMessageSize", MAX_MESSAGE_SIZE),
        "fullName": _text(request, "fullName", required=False),
        "signature": _signature(request.get("signature", ""), "signature"),
        "identities": _identities(request),
        "trusted": _trusted(request),
    }
    _address(account["email"], "email")
    for name in ("imapSecurity", "smtpSecurity"):
        if account[name] not in SECURITY:
            raise SettingsError("%s must be tls or starttls." % name)
    if account["auth"] not in AUTH:
        raise SettingsError("auth must be password or oauth2.")
    if account["auth"] == "oauth2" and not account["provider"]:
        raise SettingsError("provider is missing: signing in needs the provider.")
    if account["auth"] == "password":
        account["provider"] = ""
    if account["caFile"]:
        path = os.path.expanduser(account["caFile"])
        if not os.path.isabs(path) or not os.path.isfile(path):
            raise SettingsError("caFile must name an existing certificate file by its full path.")
        account["caFile"] = path
    if not account["name"]:
        account["name"] = account["email"]
    return account


class AccountSettings:
    def __init__(self, data_directory):
        self.directory = os.path.join(data_directory, FOLDER)
        self.path = os.path.join(self.directory, FILE)
        stored = atomic.read_json(self.path, [])
        self.accounts = [entry for entry in stored if isinstance(entry, dict)
                         and isinstance(entry.get("id"), str) and ID_PATTERN.match(entry["id"])]

    def folder(self, account_id):
        """The account's own folder: its Maildir and its sync state."""
        if not ID_PATTERN.match(account_id):
            raise SettingsError("Unknown account.")
        return os.path.join(self.directory, account_id)

    def maildir(self, account_id):
        return os.path.join(self.folder(account_id), "Maildir")

    def find(self, account_id):
        return next((entry for entry in self.accounts if entry["id"] == account_id), None)

    def save(self, account):
        """Adds or replaces the account with the same id; the file is replaced atomically."""
        accounts = [entry for entry in self.accounts if entry["id"] != account["id"]]
        at = next((i for i, entry in enumerate(self.accounts) if entry["id"] == account["id"]), len(accounts))
        accounts.insert(at, account)
        private.makedirs(self.directory)
        atomic.write_json(self.path, accounts)
        self.accounts = accounts

    def remove(self, account_id):
        accounts = [entry for entry in self.accounts if entry["id"] != account_id]
        private.makedirs(self.directory)
        atomic.write_json(self.path, accounts)
        self.accounts = accounts
