"""OAuth 2.0 accounts against the real Dovecot (its oauth2 passdb checking tokens at the test
authorization server's introspection endpoint) and Postfix (authenticating through Dovecot):
the sign-in with PKCE on a one-shot loopback listener, XOAUTH2 and OAUTHBEARER over IMAP and
SMTP, renewal before the end and after a refusal, a revoked grant that asks for a new sign-in
without retrying, the provider table, and tokens that reach no file and no log."""
import email.message
import http.client
import json
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import account_of, wait_until
from mailservers import MailServers
from mailservers.oauthserver import AuthorizationServer
from quorax.accounts import oauth, oauthproviders
from quorax.accounts.connect import AccountError, open_imap, open_smtp
from quorax.accounts.oauthservice import probe
from quorax.accounts.worker import AccountWorker
from test_service import Core
from test_worker import Reports

USERS = ["ann", "ben", "cid", "dot", "eve", "fay", "gus", "hal", "ivy", "jon", "kim", "lee"]


@pytest.fixture(scope="module")
def authorization():
    with AuthorizationServer(USERS) as server:
        yield server


@pytest.fixture(scope="module")
def servers(authorization):
    with MailServers({name: "pw-" + name for name in USERS},
                     oauth={"introspection": authorization.url("/introspect")}) as servers:
        yield servers


@pytest.fixture
def user(servers):
    taken = servers.__dict__.setdefault("taken", set())
    name = next(name for name in USERS if name not in taken)
    taken.add(name)
    return name


def checked_provider(authorization, **changes):
    return oauthproviders.checked(authorization.provider(**changes))


def browse(url):
    """What the browser does: follows the authorization address, its redirect to the loopback
    listener included; (status, page)."""
    try:
        with urllib.request.urlopen(url, timeout=20) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


class Outcome:
    def __init__(self):
        self.results = []

    def __call__(self, result):
        self.results.append(result)

    def wait(self):
        return wait_until(lambda: self.results and self.results[0], "the end of the sign-in")


def signed_in(authorization, servers, user, **changes):
    """Tokens for user from a whole sign-in, as the browser would do it."""
    provider = checked_provider(authorization, **changes)
    outcome = Outcome()
    sign_in = oauth.SignIn(provider, servers.dovecot.address(user), outcome)
    status, page = browse(sign_in.url)
    assert status == 200 and "You may close this page" in page
    result = outcome.wait()
    assert result["ok"], result
    return provider, result["tokens"]


def oauth_account(servers, user):
    return account_of(servers, user, user=servers.dovecot.address(user), auth="oauth2", provider="testmail")


def message(servers, user, subject):
    sent = email.message.EmailMessage()
    sent["From"], sent["To"], sent["Subject"] = servers.dovecot.address(user), servers.dovecot.address(user), subject
    sent.set_content("Sent with a token.")
    return sent


@pytest.mark.parametrize("mechanism", ["XOAUTH2", "OAUTHBEARER"])
def test_a_whole_sign_in_then_imap_and_smtp_log_in(authorization, servers, user, mechanism):
    provider, tokens = signed_in(authorization, servers, user, mechanism=mechanism)
    assert tokens["refreshToken"] and tokens["expiresAt"] > time.time() + 3000
    renewed = []
    credential = oauth.Credential(provider, tokens, renewed.append)
    account = oauth_account(servers, user)
    imap = open_imap(account, credential)
    try:
        assert imap.select("INBOX")[0] == "OK"
    finally:
        imap.logout()
    smtp = open_smtp(account, credential)
    try:
        subject = "with %s" % mechanism
        smtp.send_message(message(servers, user, subject))
    finally:
        smtp.quit()
    log = (servers.dovecot.root / "dovecot.log").read_text()
    assert "user=<%s>, method=%s" % (user, mechanism) in log
    wait_until(lambda: "sasl_method=%s, sasl_username=%s" % (mechanism, user)
               in (servers.postfix.root / "postfix.log").read_text(), "Postfix's note of the login")
    # The token was good: nothing was renewed.
    assert renewed == []


def test_a_token_near_its_end_is_renewed_before_it_is_used(authorization, servers, user):
    provider, tokens = signed_in(authorization, servers, user)
    tokens["expiresAt"] = int(time.time()) + 60
    renewed = []
    imap = open_imap(oauth_account(servers, user), oauth.Credential(provider, tokens, renewed.append))
    imap.logout()
    assert len(renewed) == 1 and renewed[0]["accessToken"] != tokens["accessToken"]
    assert renewed[0]["expiresAt"] > time.time() + 3000
    # The old token never reached the server.
    assert tokens["accessToken"] not in authorization.introspected


@pytest.mark.parametrize("rotate", [False, True], ids=["same refresh token", "rotated refresh token"])
def test_a_refused_token_is_renewed_once_and_tried_again(authorization, servers, user, rotate):
    provider, tokens = signed_in(authorization, servers, user)
    authorization.expire(tokens["accessToken"])
    authorization.rotate = rotate
    renewed = []
    credential = oauth.Credential(provider, tokens, renewed.append)
    try:
        smtp = open_smtp(oauth_account(servers, user), credential)
        smtp.quit()
    finally:
        authorization.rotate = False
    assert len(renewed) == 1
    assert authorization.introspected.count(tokens["accessToken"]) == 1
    assert renewed[0]["accessToken"] in authorization.introspected
    assert (renewed[0]["refreshToken"] != tokens["refreshToken"]) == rotate
    # The next login uses the renewed token as it is.
    imap = open_imap(oauth_account(servers, user), credential)
    imap.logout()
    assert len(renewed) == 1


def test_a_revoked_grant_asks_for_a_new_sign_in_and_nothing_retries(authorization, servers, user, tmp_path):
    provider, tokens = signed_in(authorization, servers, user)
    authorization.revoke(tokens["refreshToken"])
    before = len(authorization.grants)
    with pytest.raises(AccountError) as refused:
        open_imap(oauth_account(servers, user), oauth.Credential(provider, tokens, lambda tokens: None))
    assert refused.value.kind == "signin" and not refused.value.retry
    assert "Sign in again" in str(refused.value) and "revoked" in str(refused.value)
    assert authorization.grant_types()[before:] == ["refresh_token refused"]

    # The account's worker says so and drops the credential: only a new sign-in brings it back.
    reports = Reports()
    worker = AccountWorker(oauth_account(servers, user), str(tmp_path / "Maildir"), str(tmp_path / "state"), reports)
    try:
        worker.set_password(oauth.Credential(provider, tokens, lambda tokens: None))
        status = reports.status("signin")
        assert "Sign in again" in status["text"]
        wait_until(lambda: worker.password is None, "the credential dropped")
        worker.wake()
        _, fresh = signed_in(authorization, servers, user)
        worker.set_password(oauth.Credential(provider, fresh, lambda tokens: None))
        reports.status("ready")
        assert authorization.grant_types()[before:] == ["refresh_token refused"] * 2 + ["authorization_code"]
    finally:
        worker.stop()


def test_a_server_that_refuses_even_a_fresh_token_is_not_asked_again(authorization, servers, user):
    """A token of another user: the server refuses it, a renewal cannot help."""
    provider, tokens = signed_in(authorization, servers, user)
    other = next(name for name in USERS if name != user)
    renewed = []
    with pytest.raises(AccountError) as refused:
        open_imap(oauth_account(servers, other), oauth.Credential(provider, tokens, renewed.append))
    assert refused.value.kind == "signin" and len(renewed) == 1
    assert "refused the sign-in with Test Mail" in str(refused.value)


def listener_request(sign_in, path, host=None):
    connection = http.client.HTTPConnection("127.0.0.1", sign_in.port, timeout=10)
    try:
        connection.request("GET", path, headers={"Host": host or "127.0.0.1:%d" % sign_in.port})
        answer = connection.getresponse()
        return answer.status, answer.read().decode()
    finally:
        connection.close()


def authorization_redirect(url):
    """The provider's answer to the browser, not followed: the loopback address with code and state."""
    class Stop(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *arguments):
            return None
    try:
        urllib.request.build_opener(Stop).open(url, timeout=20)
    except urllib.error.HTTPError as error:
        assert error.code == 302
        return error.headers["Location"]
    raise AssertionError("no redirect")


def test_the_listener_answers_only_its_own_redirect_once(authorization, servers, user):
    outcome = Outcome()
    sign_in = oauth.SignIn(checked_provider(authorization), servers.dovecot.address(user), outcome)
    location = urllib.parse.urlsplit(authorization_redirect(sign_in.url))
    assert location.netloc == "127.0.0.1:%d" % sign_in.port and location.path == "/"
    query = dict(urllib.parse.parse_qsl(location.query))
    good = "/?" + location.query
    refused = [
        ("/other?" + location.query, None, 404),
        ("/?code=%s&state=guessed" % query["code"], None, 400),
        ("/?code=%s" % query["code"], None, 400),
        (good, "attacker.example:%d" % sign_in.port, 404),
        (good, "localhost:%d" % sign_in.port, 404),
    ]
    for path, host, status in refused:
        assert listener_request(sign_in, path, host)[0] == status, (path, host)
    assert outcome.results == []
    status, page = listener_request(sign_in, good)
    assert status == 200 and "Signed in" in page
    assert outcome.wait()["ok"]
    sign_in.thread.join(10)
    assert not sign_in.thread.is_alive()
    with pytest.raises(ConnectionRefusedError):
        listener_request(sign_in, good)
    assert len(outcome.results) == 1


def test_a_code_taken_by_another_is_useless_without_the_verifier(authorization, servers, user):
    provider = checked_provider(authorization)
    outcome = Outcome()
    sign_in = oauth.SignIn(provider, servers.dovecot.address(user), outcome)
    location = authorization_redirect(sign_in.url)
    code = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(location).query))["code"]
    thief, _ = oauth.pkce_pair()
    with pytest.raises(oauth.OAuthError) as refused:
        oauth.exchange(provider, code, thief, sign_in.redirect_uri)
    assert refused.value.kind == "refused" and "verifier not valid" in str(refused.value)
    # The code is spent: the rightful exchange fails too, and says so in the browser and in Pavo.
    status, page = listener_request(sign_in, urllib.parse.urlsplit(location).path + "?"
                                    + urllib.parse.urlsplit(location).query)
    assert status == 200 and "Not signed in" in page
    result = outcome.wait()
    assert not result["ok"] and "refused the sign-in" in result["error"]


def test_a_sign_in_the_provider_denies_or_nobody_finishes_ends_with_a_reason(authorization, servers):
    outcome = Outcome()
    sign_in = oauth.SignIn(checked_provider(authorization), "nobody@example.test", outcome)
    status, page = browse(sign_in.url)
    assert status == 200 and "did not sign you in: no such user" in page
    assert outcome.wait() == {"ok": False, "error": "Test Mail did not sign you in: no such user."}
    late = Outcome()
    sign_in = oauth.SignIn(checked_provider(authorization), "ann@example.test", late, limit=0.2)
    assert "took too long" in late.wait()["error"]
    sign_in.thread.join(10)
    with pytest.raises(ConnectionRefusedError):
        listener_request(sign_in, "/")


def test_the_provider_table(tmp_path, authorization):
    providers = oauthproviders.Providers(str(tmp_path))
    shipped = providers.all()
    assert {"google", "microsoft", "yahoo"} <= {provider["id"] for provider in shipped}
    # No client id is made up: every shipped provider says that set-up uses the password form.
    for provider in shipped:
        assert provider["clientId"] is None and not oauthproviders.public(provider)["usable"]
        assert oauthproviders.public(provider)["explanation"]
    assert providers.find("Someone@GMAIL.com")["id"] == "google"
    assert providers.find("ann@company.example", imap_host="outlook.office365.com")["id"] == "microsoft"
    assert providers.find("ann@example.test") is None

    setting = tmp_path / "Accounts" / "oauth-providers.json"
    setting.parent.mkdir()
    plain_http = authorization.provider(id="leaky", domains=["leaky.example"],
                                        tokenEndpoint="http://tokens.leaky.example/token")
    google = authorization.provider(id="google", domains=["gmail.com"], issuer="accounts.google.com")
    setting.write_text(json.dumps({"providers": [authorization.provider(), plain_http, google]}))
    assert providers.find("ann@example.test")["id"] == "testmail"
    assert oauthproviders.public(providers.find("ann@example.test"))["usable"]
    assert providers.find("ann@leaky.example") is None
    assert providers.by_id("google")["clientId"] == "pavo-test-client"

    autoconfig = """<clientConfig version="1.1"><emailProvider id="example.test">
      <incomingServer type="imap"><hostname>imap.example.test</hostname><port>993</port>
        <socketType>SSL</socketType><authentication>OAuth2</authentication></incomingServer>
      <oAuth2><issuer>oauth.example.test</issuer><scope>mail offline</scope>
        <authURL>https://oauth.example.test/authorize</authURL><tokenURL>https://oauth.example.test/token</tokenURL>
      </oAuth2></emailProvider></clientConfig>"""
    entry = oauthproviders.from_autoconfig(autoconfig)
    assert entry["issuer"] == "oauth.example.test" and entry["scopes"] == ["mail", "offline"]
    assert providers.find("ann@elsewhere.example", issuer=entry["issuer"])["id"] == "testmail"
    assert oauthproviders.from_autoconfig(autoconfig.replace("OAuth2", "password-cleartext")) is None


def test_the_capabilities_tell_a_server_that_takes_only_oauth(servers, authorization):
    server = {"imapHost": "localhost", "imapPort": servers.dovecot.imap_port, "imapSecurity": "starttls",
              "caFile": str(servers.ca.ca_cert)}
    assert set(probe(server)) == {"PLAIN", "LOGIN", "XOAUTH2", "OAUTHBEARER"}
    with MailServers({"ann": "pw"}, smtp=False,
                     oauth={"introspection": authorization.url("/introspect"), "only": True}) as only:
        server.update(imapPort=only.dovecot.imaps_port, imapSecurity="tls", caFile=str(only.ca.ca_cert))
        assert set(probe(server)) == {"XOAUTH2", "OAUTHBEARER"}


def test_through_the_core_tokens_reach_only_the_page(authorization, servers, user, tmp_path, capfd):
    core = Core(tmp_path)
    try:
        setting = core.data / "Accounts" / "oauth-providers.json"
        setting.parent.mkdir(parents=True, exist_ok=True)
        setting.write_text(json.dumps({"providers": [authorization.provider()]}))
        address = servers.dovecot.address(user)
        assert core.ok("accounts.provider", {"email": address})["provider"]["usable"]
        assert not core.ok("accounts.provider", {"email": "ann@gmail.com"})["provider"]["usable"]
        assert "no client registered with Google" in core.error("accounts.signIn", {"provider": "google"})

        token = core.ok("accounts.probe", {"imapHost": "localhost", "imapPort": servers.dovecot.imaps_port,
                                           "imapSecurity": "tls", "caFile": str(servers.ca.ca_cert)})["token"]
        probed = core.outbox.wait(lambda name, result: name == "accounts.probed" and result["token"] == token,
                                  "probed")
        assert probed["ok"] and not probed["oauthOnly"] and "XOAUTH2" in probed["mechanisms"]

        started = core.ok("accounts.signIn", {"provider": "testmail", "email": address})
        assert started["redirect"].startswith("http://127.0.0.1:") and started["redirect"].endswith("/")
        assert browse(started["url"])[0] == 200
        signed = core.outbox.wait(lambda name, result: name == "accounts.signedIn", "signed in")
        assert signed["ok"] and signed["flow"] == started["flow"]
        tokens = signed["oauth"]

        settings = dict(oauth_account(servers, user))
        del settings["id"]
        account = core.ok("accounts.save", settings)["account"]
        assert account["auth"] == "oauth2" and account["provider"] == "testmail"
        assert "access token is missing" in core.error("accounts.unlock", {"account": account["id"], "oauth": {}})
        core.ok("accounts.unlock", {"account": account["id"], "oauth": tokens})
        core.outbox.wait(lambda name, result: name == "accounts.status" and result["state"] == "ready", "ready")

        # Saved again by a form that knows nothing of signing in: still an OAuth account, still logged in.
        again = dict(settings, id=account["id"], name="Renamed")
        del again["auth"], again["provider"]
        assert core.ok("accounts.save", again)["account"]["auth"] == "oauth2"
        # A renewal after the server refused the token goes to the page for the keyring.
        authorization.expire(tokens["accessToken"])
        send = core.ok("accounts.send", {"account": account["id"], "to": address, "subject": "renewed",
                                         "body": "Text."})["token"]
        renewed = core.outbox.wait(lambda name, result: name == "accounts.tokens", "renewed tokens")
        assert renewed["account"] == account["id"] and renewed["oauth"]["accessToken"] != tokens["accessToken"]
        sent = core.outbox.wait(lambda name, result: name == "accounts.sent" and result["token"] == send, "sent")
        assert sent["ok"], sent
    finally:
        core.dispatcher.stop()
    secrets = [tokens["accessToken"], tokens["refreshToken"], renewed["oauth"]["accessToken"]]
    output = capfd.readouterr()
    files = [path for path in core.data.rglob("*") if path.is_file()]
    assert any(path.name == "accounts.json" for path in files)
    for where in [output.out, output.err] + [path.read_bytes().decode("utf-8", "replace") for path in files]:
        for secret in secrets:
            assert secret not in where
