"""OAuth 2.0 for a native application: the authorization code flow with PKCE, the code received on
a one-shot loopback redirect (http://127.0.0.1:<port>/), the token endpoint's exchange and
refresh, and the tokens an account's worker logs in with. Tokens and codes never reach a file or
the Core's log: they leave the Core only for the page, which keeps them in the keyring."""
import base64
import hashlib
import hmac
import html
import http.server
import json
import secrets
import socket
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

HTTP_TIMEOUT = 30
# A sign-in nobody finishes ends by itself, its listener closed.
SIGN_IN_SECONDS = 600
# A token this close to its end is renewed before it is used.
REFRESH_MARGIN = 300
HOST = "127.0.0.1"

DONE_PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Pavo</title>
<style>body {{ font: 16px sans-serif; margin: 3rem auto; max-width: 34rem; }}</style></head>
<body><h1>{title}</h1><p>{text}</p></body></html>
"""


class OAuthError(Exception):
    """kind: "refused" (the grant is no longer good: the person has to sign in again),
    "network" or "server" (trying again later may help)."""

    def __init__(self, kind, text):
        super().__init__(text)
        self.kind = kind


def pkce_pair():
    """(verifier, S256 challenge)."""
    verifier = base64.urlsafe_b64encode(secrets.token_bytes(32)).rstrip(b"=").decode("ascii")
    challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).rstrip(b"=")
    return verifier, challenge.decode("ascii")


def authorization_url(provider, redirect_uri, state, challenge, login_hint=""):
    parameters = {"response_type": "code", "client_id": provider["clientId"], "redirect_uri": redirect_uri,
                  "scope": " ".join(provider["scopes"]), "state": state, "code_challenge": challenge,
                  "code_challenge_method": "S256"}
    if login_hint:
        parameters["login_hint"] = login_hint
    parameters.update(provider.get("authorizationParameters") or {})
    separator = "&" if urllib.parse.urlsplit(provider["authorizationEndpoint"]).query else "?"
    return provider["authorizationEndpoint"] + separator + urllib.parse.urlencode(parameters)


def _post(provider, url, fields):
    """The JSON object a token endpoint answers to a form; raises OAuthError."""
    fields = dict(fields, client_id=provider["clientId"])
    if provider.get("clientSecret"):
        fields["client_secret"] = provider["clientSecret"]
    request = urllib.request.Request(url, data=urllib.parse.urlencode(fields).encode("ascii"), method="POST",
                                     headers={"Accept": "application/json",
                                              "Content-Type": "application/x-www-form-urlencoded"})
    name = provider["name"]
    try:
        with urllib.request.urlopen(request, timeout=HTTP_TIMEOUT) as answer:
            body = answer.read(1 << 20)
    except urllib.error.HTTPError as error:
        try:
            said = json.loads(error.read(1 << 16).decode("utf-8"))
        except (ValueError, OSError):
            said = {}
        if 400 <= error.code < 500 and isinstance(said, dict) and said.get("error"):
            reason = str(said.get("error_description") or said["error"])[:300].rstrip()
            if not reason.endswith((".", "!", "?")):
                reason += "."
            raise OAuthError("refused", "%s refused the sign-in: %s" % (name, reason)) from None
        raise OAuthError("server", "%s's sign-in service failed (HTTP %d)." % (name, error.code)) from None
    except (urllib.error.URLError, OSError) as error:
        reason = getattr(error, "reason", None) or error
        raise OAuthError("network", "%s's sign-in service cannot be reached: %s." % (name, reason)) from None
    try:
        result = json.loads(body.decode("utf-8"))
    except ValueError:
        result = None
    if not isinstance(result, dict) or not isinstance(result.get("access_token"), str) or not result["access_token"]:
        raise OAuthError("server", "%s's sign-in service gave no access token." % name)
    return result


def _tokens(result, refresh_token=None):
    """The tokens as the keyring keeps them. expiresAt is wall-clock time: it outlives the Core."""
    try:
        lifetime = int(result.get("expires_in", 3600))
    except (TypeError, ValueError):
        lifetime = 3600
    refresh = result.get("refresh_token")
    return {"accessToken": result["access_token"],
            "refreshToken": refresh if isinstance(refresh, str) and refresh else refresh_token,
            "expiresAt": int(time.time()) + max(lifetime, 0)}


def exchange(provider, code, verifier, redirect_uri):
    return _tokens(_post(provider, provider["tokenEndpoint"], {
        "grant_type": "authorization_code", "code": code, "redirect_uri": redirect_uri, "code_verifier": verifier}))


def refresh(provider, refresh_token):
    if not refresh_token:
        raise OAuthError("refused", "%s gave no way to renew the sign-in." % provider["name"])
    return _tokens(_post(provider, provider["tokenEndpoint"],
                         {"grant_type": "refresh_token", "refresh_token": refresh_token}), refresh_token)


def checked_tokens(value):
    """Tokens as the page hands them back from the keyring; raises ValueError."""
    if not isinstance(value, dict) or not isinstance(value.get("accessToken"), str) or not value["accessToken"]:
        raise ValueError("The sign-in's access token is missing.")
    refresh_token = value.get("refreshToken")
    expires = value.get("expiresAt", 0)
    if refresh_token is not None and not isinstance(refresh_token, str):
        raise ValueError("The sign-in's refresh token must be a text.")
    if isinstance(expires, bool) or not isinstance(expires, (int, float)):
        raise ValueError("The sign-in's expiresAt must be a number.")
    return {"accessToken": value["accessToken"], "refreshToken": refresh_token or None, "expiresAt": int(expires)}


class Credential:
    """An account's tokens in the Core's memory. changed(tokens) is told of every renewal, for the
    keyring. Used from the account's thread; the lock keeps a second user from renewing twice."""

    def __init__(self, provider, tokens, changed):
        self.provider = provider
        self.tokens = checked_tokens(tokens)
        self.changed = changed
        self.lock = threading.Lock()

    @property
    def mechanism(self):
        return self.provider["mechanism"]

    def access_token(self):
        """The access token, renewed first when it ends within REFRESH_MARGIN; raises OAuthError."""
        with self.lock:
            if self.tokens["expiresAt"] - time.time() < REFRESH_MARGIN:
                self._renew()
            return self.tokens["accessToken"]

    def renewed(self):
        """A new access token whatever the old one's time (the server refused it); raises OAuthError."""
        with self.lock:
            self._renew()
            return self.tokens["accessToken"]

    def _renew(self):
        self.tokens = refresh(self.provider, self.tokens["refreshToken"])
        self.changed(dict(self.tokens))


class _Handler(http.server.BaseHTTPRequestHandler):
    # A local program that connects and says nothing cannot hold the listener.
    timeout = 10
    server_version = "Pavo"
    sys_version = ""

    def do_GET(self):  # noqa: N802 (http.server's naming)
        self.server.sign_in.answer(self)

    def log_message(self, *arguments):
        """Not logged: the address carries the code and the state."""


class _Listener(http.server.HTTPServer):
    def __init__(self, sign_in):
        self.sign_in = sign_in
        super().__init__((HOST, 0), _Handler)


class SignIn:
    """One sign-in: the authorization address to open in the browser, and the listener on
    http://127.0.0.1:<port>/ that takes the one redirect with this sign-in's state, exchanges its
    code and closes. Any other request (another path, another or no state, another Host) is
    refused and the listener goes on waiting; once it has its answer it listens no more.
    done({"ok", "error", "tokens"}) is called once, from the listener's thread."""

    def __init__(self, provider, login_hint, done, limit=SIGN_IN_SECONDS):
        if not provider.get("clientId"):
            raise OAuthError("refused", "Pavo has no client registered with %s." % provider["name"])
        self.provider = provider
        self.done = done
        self.verifier, challenge = pkce_pair()
        self.state = secrets.token_urlsafe(24)
        self.listener = _Listener(self)
        self.port = self.listener.server_address[1]
        self.redirect_uri = "http://%s:%d/" % (HOST, self.port)
        self.url = authorization_url(provider, self.redirect_uri, self.state, challenge, login_hint)
        self.finished = threading.Event()
        self.claim = threading.Lock()
        self.deadline = time.monotonic() + limit
        self.thread = threading.Thread(target=self._serve, name="oauth-sign-in", daemon=True)
        self.thread.start()

    def cancel(self):
        self._finish({"ok": False, "error": "The sign-in was cancelled."})

    def _take(self):
        """True for the one caller that ends the sign-in."""
        with self.claim:
            if self.finished.is_set():
                return False
            self.finished.set()
            return True

    def _finish(self, result):
        if self._take():
            self.done(result)

    def _serve(self):
        try:
            while not self.finished.is_set():
                left = self.deadline - time.monotonic()
                if left <= 0:
                    self._finish({"ok": False, "error": "The sign-in with %s took too long: start it again."
                                  % self.provider["name"]})
                    break
                self.listener.timeout = min(left, 1.0)
                self.listener.handle_request()
        finally:
            self.listener.server_close()

    def answer(self, handler):
        if self.finished.is_set():
            return self._page(handler, 410, "This sign-in is over", "Go back to Pavo.")
        parts = urllib.parse.urlsplit(handler.path)
        query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        state = (query.get("state") or [""])[0]
        # A page of another site cannot reach this address under its own name (DNS rebinding).
        if handler.headers.get("Host", "") != "%s:%d" % (HOST, self.port) or parts.path != "/":
            return self._page(handler, 404, "Not found", "There is nothing here.")
        if not hmac.compare_digest(state.encode("utf-8", "replace"), self.state.encode("ascii")):
            return self._page(handler, 400, "Not this sign-in", "This answer does not belong to Pavo's sign-in.")
        if not self._take():
            return self._page(handler, 410, "This sign-in is over", "Go back to Pavo.")
        error, code = (query.get("error") or [""])[0], (query.get("code") or [""])[0]
        name = self.provider["name"]
        if error or not code:
            text = (query.get("error_description") or [error or "no code was given"])[0][:300]
            self._page(handler, 200, "Not signed in", "%s did not sign you in: %s. You may close this page."
                       % (name, text))
            return self.done({"ok": False, "error": "%s did not sign you in: %s." % (name, text)})
        try:
            tokens = exchange(self.provider, code, self.verifier, self.redirect_uri)
        except OAuthError as failure:
            self._page(handler, 200, "Not signed in", "%s You may close this page and try again in Pavo." % failure)
            return self.done({"ok": False, "error": str(failure)})
        self._page(handler, 200, "Signed in", "Pavo is signed in with %s. You may close this page." % name)
        self.done({"ok": True, "tokens": tokens})

    @staticmethod
    def _page(handler, status, title, text):
        body = DONE_PAGE.format(title=html.escape(title), text=html.escape(text)).encode("utf-8")
        try:
            handler.send_response(status)
            handler.send_header("Content-Type", "text/html; charset=utf-8")
            handler.send_header("Content-Length", str(len(body)))
            handler.send_header("Cache-Control", "no-store")
            handler.send_header("Connection", "close")
            handler.end_headers()
            handler.wfile.write(body)
        except (OSError, socket.timeout):
            pass
