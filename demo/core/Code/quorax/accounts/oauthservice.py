"""The accounts.* requests of OAuth 2.0 sign-in (PROTOCOL.md): which provider an address belongs
to, which mechanisms a server offers, the sign-in itself, and the credential an account's worker
logs in with. Tokens reach the page only in pushes, for the keyring."""
import imaplib
import itertools
import threading

from ..errors import RequestError

from . import oauthproviders
from .connect import TIMEOUT, explain, tls_context
from .oauth import Credential, OAuthError, SignIn, checked_tokens
from .settings import HOST_PATTERN, SECURITY

PROBE_TIMEOUT = min(TIMEOUT, 20)
OAUTH_MECHANISMS = set(oauthproviders.MECHANISMS)


def probe(server):
    """The SASL mechanisms the IMAP server offers once the connection is secure (its AUTH= list;
    a server that takes passwords names PLAIN there); raises AccountError."""
    host, port = server["imapHost"], server["imapPort"]
    imap = None
    try:
        context = tls_context(server)
        if server["imapSecurity"] == "tls":
            imap = imaplib.IMAP4_SSL(host, port, ssl_context=context, timeout=PROBE_TIMEOUT)
        else:
            imap = imaplib.IMAP4(host, port, timeout=PROBE_TIMEOUT)
            imap.starttls(context)
        return sorted(item.split("=", 1)[1] for item in imap.capabilities if item.startswith("AUTH="))
    except Exception as error:
        raise explain(error, "IMAP", host, port) from None
    finally:
        if imap is not None:
            try:
                imap.logout()
            except (OSError, imaplib.IMAP4.error):
                pass


class OAuthRequests:
    def __init__(self, service):
        self.service = service
        self.providers = oauthproviders.Providers(service.data_directory)
        self.tokens = itertools.count(1)
        self.sign_in = None
        self.lock = threading.Lock()

    def handlers(self):
        return {
            "accounts.provider": self.provider,
            "accounts.probe": self.probe,
            "accounts.signIn": self.start,
            "accounts.signInCancel": self.cancel,
        }

    def close(self):
        with self.lock:
            sign_in, self.sign_in = self.sign_in, None
        if sign_in is not None:
            sign_in.cancel()

    # For the accounts service.
    def known(self, provider_id):
        if self.providers.by_id(provider_id) is None:
            raise RequestError("Pavo knows no OAuth provider %s." % provider_id)

    def credential(self, account, tokens):
        """The credential an account's worker logs in with, from tokens the page kept."""
        provider = self.providers.by_id(account.get("provider", ""))
        if provider is None:
            raise RequestError("Pavo knows no OAuth provider %s." % account.get("provider", ""))
        try:
            tokens = checked_tokens(tokens)
        except ValueError as error:
            raise RequestError(str(error)) from None
        account_id = account["id"]

        def renewed(tokens):
            self.service.push("accounts.tokens", {"account": account_id, "oauth": tokens})
        return Credential(provider, tokens, renewed)

    # Requests.
    def provider(self, request):
        """{"provider": what set-up shows, or null}: by the address's domain, the IMAP server's
        name, or the oAuth2 entry of an autoconfig document the page has."""
        email, host = request.get("email", ""), request.get("imapHost", "")
        autoconfig = request.get("autoconfig")
        entry = oauthproviders.from_autoconfig(autoconfig) if isinstance(autoconfig, str) and autoconfig else None
        found = self.providers.find(email, host, entry["issuer"] if entry else "")
        if found is not None:
            return {"provider": oauthproviders.public(found)}
        if entry is not None:
            name = entry["issuer"] or "the provider"
            return {"provider": {"id": "", "name": name, "usable": False, "imap": None, "smtp": None,
                                 "mechanism": "", "explanation": "This provider's settings ask for OAuth 2.0 "
                                 "sign-in at %s, and Pavo has no client registered there." % name}}
        return {"provider": None}

    def probe(self, request):
        """{"token"}; the push accounts.probed tells the mechanisms the IMAP server offers."""
        server = {"imapHost": request.get("imapHost"), "imapPort": request.get("imapPort"),
                  "imapSecurity": request.get("imapSecurity"), "caFile": request.get("caFile") or None}
        if not isinstance(server["imapHost"], str) or not HOST_PATTERN.match(server["imapHost"]):
            raise RequestError("imapHost is not a host name.")
        port = server["imapPort"]
        if isinstance(port, bool) or not isinstance(port, int) or not 0 < port < 65536:
            raise RequestError("imapPort must be a port number from 1 to 65535.")
        if server["imapSecurity"] not in SECURITY:
            raise RequestError("imapSecurity must be tls or starttls.")
        if server["caFile"] is not None and not isinstance(server["caFile"], str):
            raise RequestError("caFile must be a text.")
        token = next(self.tokens)
        threading.Thread(target=self._probe, args=(token, server), name="imap-probe", daemon=True).start()
        return {"token": token}

    def _probe(self, token, server):
        try:
            mechanisms = probe(server)
        except Exception as error:  # explain() made it a sentence; nothing else is expected
            self.service.push("accounts.probed", {"token": token, "ok": False, "error": str(error),
                                                  "mechanisms": [], "oauthOnly": False})
            return
        offered = set(mechanisms)
        self.service.push("accounts.probed", {"token": token, "ok": True, "error": "", "mechanisms": mechanisms,
                                              "oauthOnly": bool(offered) and offered <= OAUTH_MECHANISMS})

    def start(self, request):
        """{"flow", "url"}: the address to open in the browser. The outcome comes as the push
        accounts.signedIn {flow, ok, error, oauth}. A sign-in still open is cancelled."""
        provider = self.providers.by_id(request.get("provider", ""))
        if provider is None:
            raise RequestError("Pavo knows no OAuth provider %s." % request.get("provider", ""))
        if not provider["clientId"]:
            raise RequestError(oauthproviders.public(provider)["explanation"])
        email = request.get("email", "")
        flow = next(self.tokens)

        def done(result):
            with self.lock:
                if self.sign_in is not None and self.sign_in.flow == flow:
                    self.sign_in = None
            self.service.push("accounts.signedIn", {"flow": flow, "provider": provider["id"], "ok": result["ok"],
                                                    "error": result.get("error", ""),
                                                    "oauth": result.get("tokens")})
        self.close()
        try:
            sign_in = SignIn(provider, email if isinstance(email, str) else "", done)
        except (OAuthError, OSError) as error:
            raise RequestError("The sign-in cannot start: %s" % error) from None
        sign_in.flow = flow
        with self.lock:
            self.sign_in = sign_in
        return {"flow": flow, "url": sign_in.url, "redirect": sign_in.redirect_uri}

    def cancel(self, request):
        with self.lock:
            sign_in = self.sign_in if self.sign_in is not None and self.sign_in.flow == request.get("flow") else None
        if sign_in is not None:
            sign_in.cancel()
        return {"flow": request.get("flow")}
