"""The providers that take OAuth 2.0 sign-in, as data: the shipped oauth_providers.json, and
<data directory>/Accounts/oauth-providers.json, whose entries add to those or replace them by id.
A provider is found by the address's domain, by the IMAP server's name, or by the issuer an
autoconfig document names."""
import json
import os
import urllib.parse
import xml.etree.ElementTree as ElementTree

from .settings import FOLDER, HOST_PATTERN, SECURITY

SHIPPED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "oauth_providers.json")
SETTING = "oauth-providers.json"
MECHANISMS = ("XOAUTH2", "OAUTHBEARER")
LOOPBACK = ("127.0.0.1", "::1", "localhost")
TEXT_LIMIT = 2000


def endpoint_allowed(url):
    """Tokens and codes travel only over https; plain http only to this machine itself."""
    parts = urllib.parse.urlsplit(url)
    if parts.username or parts.password or not parts.hostname:
        return False
    return parts.scheme == "https" or (parts.scheme == "http" and parts.hostname in LOOPBACK)


def _server(entry, name):
    server = entry.get(name)
    if not isinstance(server, dict):
        return None
    host, port, security = server.get("host"), server.get("port"), server.get("security")
    if not (isinstance(host, str) and HOST_PATTERN.match(host) and isinstance(port, int)
            and not isinstance(port, bool) and 0 < port < 65536 and security in SECURITY):
        return None
    return {"host": host, "port": port, "security": security}


def _texts(value):
    return [item.strip().lower() for item in value if isinstance(item, str) and item.strip()] \
        if isinstance(value, list) else []


def checked(entry):
    """The provider an entry of a providers file describes, or None (said why on the Core's log)."""
    def text(name, required=True):
        value = entry.get(name)
        if value is None and not required:
            return None
        if not isinstance(value, str) or not value.strip() or len(value) > TEXT_LIMIT:
            raise ValueError("%s is missing or not a text" % name)
        return value.strip()
    if not isinstance(entry, dict):
        return None
    extra = entry.get("authorizationParameters") or {}
    if not isinstance(extra, dict):
        extra = {}
    try:
        provider = {
            "id": text("id"), "name": text("name"),
            "authorizationEndpoint": text("authorizationEndpoint"), "tokenEndpoint": text("tokenEndpoint"),
            "revocationEndpoint": text("revocationEndpoint", False),
            "clientId": text("clientId", False), "clientSecret": text("clientSecret", False),
            "unregistered": text("unregistered", False), "issuer": (text("issuer", False) or "").lower(),
            "domains": _texts(entry.get("domains")), "imapHosts": _texts(entry.get("imapHosts")),
            "scopes": [scope for scope in entry.get("scopes", []) if isinstance(scope, str) and scope],
            "imap": _server(entry, "imap"), "smtp": _server(entry, "smtp"),
            "mechanism": entry.get("mechanism", "XOAUTH2"),
            "authorizationParameters": {key: value for key, value in extra.items()
                                        if isinstance(key, str) and isinstance(value, str)},
        }
    except (ValueError, AttributeError) as error:
        print("An OAuth provider entry is left out: %s." % error)
        return None
    for name in ("authorizationEndpoint", "tokenEndpoint", "revocationEndpoint"):
        if provider[name] is not None and not endpoint_allowed(provider[name]):
            print("The OAuth provider %s is left out: %s is not https." % (provider["id"], name))
            return None
    if provider["mechanism"] not in MECHANISMS or not provider["scopes"]:
        print("The OAuth provider %s is left out: no scopes, or a mechanism other than %s."
              % (provider["id"], " or ".join(MECHANISMS)))
        return None
    return provider


def _read(path):
    try:
        with open(path, "rb") as file:
            entries = json.loads(file.read().decode("utf-8")).get("providers", [])
    except FileNotFoundError:
        return []
    except (OSError, ValueError, AttributeError) as error:
        print("The OAuth providers of %s cannot be read: %s." % (path, error))
        return []
    return [provider for provider in map(checked, entries if isinstance(entries, list) else []) if provider]


class Providers:
    """Read again on every look-up: the setting's file may change while the Core runs."""

    def __init__(self, data_directory):
        self.setting = os.path.join(data_directory, FOLDER, SETTING) if data_directory else None

    def all(self):
        found = {provider["id"]: provider for provider in _read(SHIPPED)}
        if self.setting:
            found.update((provider["id"], provider) for provider in _read(self.setting))
        return list(found.values())

    def by_id(self, provider_id):
        return next((provider for provider in self.all() if provider["id"] == provider_id), None)

    def find(self, email="", imap_host="", issuer=""):
        """The provider of an address's domain, else of the IMAP server's name, else of the issuer."""
        domain = email.rsplit("@", 1)[1].strip().lower() if isinstance(email, str) and "@" in email else ""
        host = imap_host.strip().lower() if isinstance(imap_host, str) else ""
        issuer = issuer.strip().lower() if isinstance(issuer, str) else ""
        providers = self.all()
        for test in (lambda p: domain and domain in p["domains"], lambda p: host and host in p["imapHosts"],
                     lambda p: issuer and issuer == p["issuer"]):
            match = next((provider for provider in providers if test(provider)), None)
            if match:
                return match
        return None


def public(provider):
    """What set-up shows of a provider: never its secret."""
    usable = bool(provider["clientId"])
    explanation = "" if usable else (provider["unregistered"] or "Pavo has no client registered with %s, so it "
                                     "cannot sign in there for you." % provider["name"])
    return {"id": provider["id"], "name": provider["name"], "usable": usable, "explanation": explanation,
            "imap": provider["imap"], "smtp": provider["smtp"], "mechanism": provider["mechanism"]}


def from_autoconfig(document):
    """{"issuer", "scopes", "authorizationEndpoint", "tokenEndpoint"} of the first oAuth2 entry of
    an autoconfig document (clientConfig XML) whose servers ask for OAuth2, else None. It names
    no client: the provider table must know the issuer for sign-in to work."""
    try:
        root = ElementTree.fromstring(document)
    except ElementTree.ParseError:
        return None
    if not any((element.text or "").strip().lower() == "oauth2" for element in root.iter("authentication")):
        return None
    entry = next(root.iter("oAuth2"), None)
    if entry is None:
        return None

    def child(name):
        return (entry.findtext(name) or "").strip()
    return {"issuer": child("issuer").lower(), "scopes": child("scope").split(),
            "authorizationEndpoint": child("authURL"), "tokenEndpoint": child("tokenURL")}
