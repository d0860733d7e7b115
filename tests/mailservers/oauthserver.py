"""A small OAuth 2.0 authorization server for tests, on a free port of 127.0.0.1: the
authorization endpoint (signs in whoever the login hint names and redirects with a code), the
token endpoint (authorization code with PKCE S256, refresh), token introspection (RFC 7662) for
Dovecot, and revocation (RFC 7009). Tests change its tokens' lives through its methods.

    with AuthorizationServer({"alice"}) as oauth:
        oauth.url("/introspect"), oauth.provider(domains=["example.test"], ...)
"""
import base64
import hashlib
import http.server
import json
import secrets
import threading
import time
import urllib.parse

from .ports import HOST

CLIENT_ID = "pavo-test-client"


class AuthorizationServer:
    def __init__(self, users, lifetime=3600):
        self.users = set(users)
        self.lifetime = lifetime
        # Each refresh hands out a new refresh token and ends the old one.
        self.rotate = False
        self.codes = {}
        self.access = {}
        self.refresh = {}
        self.grants = []
        self.introspected = []
        self.lock = threading.Lock()
        self.server = None

    def __enter__(self):
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                owner._get(self)

            def do_POST(self):  # noqa: N802
                owner._post(self)

            def log_message(self, *arguments):
                pass
        self.server = http.server.ThreadingHTTPServer((HOST, 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *details):
        self.server.shutdown()
        self.server.server_close()

    def url(self, path):
        return "http://%s:%d%s" % (HOST, self.server.server_address[1], path)

    def provider(self, **changes):
        """A provider entry of Pavo's providers file for this server."""
        entry = {"id": "testmail", "name": "Test Mail", "domains": ["example.test"], "issuer": "oauth.example.test",
                 "authorizationEndpoint": self.url("/authorize"), "tokenEndpoint": self.url("/token"),
                 "revocationEndpoint": self.url("/revoke"), "scopes": ["mail", "offline"], "clientId": CLIENT_ID,
                 "mechanism": "XOAUTH2"}
        entry.update(changes)
        return entry

    # For the tests.
    def expire(self, access_token):
        """The token ends now, though its holder still thinks it good."""
        with self.lock:
            self.access[access_token]["expires"] = time.time() - 1

    def revoke(self, token):
        with self.lock:
            self._revoke(token)

    def revoke_user(self, user):
        """Every grant of the user ends, as when the person withdraws the app's access."""
        with self.lock:
            for token, entry in self.refresh.items():
                if entry["user"] == user:
                    self._revoke(token)

    def issued(self):
        """Every access and refresh token handed out so far."""
        with self.lock:
            return list(self.access) + list(self.refresh)

    def grant_types(self):
        with self.lock:
            return [grant for grant, _ in self.grants]

    # The endpoints.
    @staticmethod
    def _reply(handler, status, value=None, location=None):
        body = json.dumps(value).encode() if value is not None else b""
        handler.send_response(status)
        if location:
            handler.send_header("Location", location)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def _get(self, handler):
        parts = urllib.parse.urlsplit(handler.path)
        query = dict(urllib.parse.parse_qsl(parts.query))
        if parts.path != "/authorize":
            return self._reply(handler, 404, {"error": "not_found"})
        redirect = query.get("redirect_uri", "")
        target = urllib.parse.urlsplit(redirect)
        if (query.get("client_id") != CLIENT_ID or target.scheme != "http" or target.hostname != "127.0.0.1"
                or query.get("response_type") != "code" or query.get("code_challenge_method") != "S256"
                or not query.get("code_challenge")):
            return self._reply(handler, 400, {"error": "invalid_request"})
        user = query.get("login_hint", "").split("@", 1)[0]
        answer = {"state": query.get("state", "")}
        if user in self.users:
            code = secrets.token_urlsafe(16)
            with self.lock:
                self.codes[code] = {"user": user, "challenge": query["code_challenge"], "redirect": redirect}
            answer["code"] = code
        else:
            answer.update(error="access_denied", error_description="no such user")
        self._reply(handler, 302, location=redirect + "?" + urllib.parse.urlencode(answer))

    def _post(self, handler):
        length = int(handler.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(handler.rfile.read(length).decode()))
        path = urllib.parse.urlsplit(handler.path).path
        with self.lock:
            if path == "/token":
                status, value = self._token(form)
            elif path == "/introspect":
                entry = self.access.get(form.get("token", ""))
                self.introspected.append(form.get("token", ""))
                good = entry is not None and self._good(entry)
                status, value = 200, ({"active": True, "username": entry["user"], "exp": int(entry["expires"])}
                                      if good else {"active": False})
            elif path == "/revoke":
                self._revoke(form.get("token", ""))
                status, value = 200, {}
            else:
                status, value = 404, {"error": "not_found"}
        self._reply(handler, status, value)

    def _token(self, form):
        if form.get("client_id") != CLIENT_ID:
            return 401, {"error": "invalid_client"}
        grant = form.get("grant_type")
        if grant == "authorization_code":
            entry = self.codes.pop(form.get("code", ""), None)
            verifier = form.get("code_verifier", "")
            challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
            if entry is None or entry["redirect"] != form.get("redirect_uri") or challenge != entry["challenge"]:
                self.grants.append((grant + " refused", None))
                return 400, {"error": "invalid_grant", "error_description": "code or verifier not valid"}
            refresh = secrets.token_urlsafe(24)
            self.refresh[refresh] = {"user": entry["user"], "revoked": False}
        elif grant == "refresh_token":
            refresh = form.get("refresh_token", "")
            entry = self.refresh.get(refresh)
            if entry is None or entry["revoked"]:
                self.grants.append((grant + " refused", None))
                return 400, {"error": "invalid_grant", "error_description": "the refresh token was revoked"}
            if self.rotate:
                entry["revoked"] = True
                refresh = secrets.token_urlsafe(24)
                self.refresh[refresh] = {"user": entry["user"], "revoked": False}
        else:
            return 400, {"error": "unsupported_grant_type"}
        access = secrets.token_urlsafe(24)
        user = self.refresh[refresh]["user"]
        self.access[access] = {"user": user, "expires": time.time() + self.lifetime, "revoked": False,
                               "refresh": refresh}
        self.grants.append((grant, access))
        return 200, {"access_token": access, "token_type": "Bearer", "expires_in": self.lifetime,
                     "refresh_token": refresh, "scope": "mail offline"}

    @staticmethod
    def _good(entry):
        return not entry["revoked"] and entry["expires"] > time.time()

    def _revoke(self, token):
        if token in self.refresh:
            self.refresh[token]["revoked"] = True
            for entry in self.access.values():
                if entry["refresh"] == token:
                    entry["revoked"] = True
        elif token in self.access:
            self.access[token]["revoked"] = True
