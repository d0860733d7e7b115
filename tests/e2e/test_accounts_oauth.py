"""Signing in with a provider in the real program, against the test Dovecot (tokens checked at the
test authorization server's introspection endpoint) and Postfix: the Accounts tab says why a
provider without a client of Pavo's takes the password form, offers "Sign in with Test Mail" for
the test domain, opens the sign-in page in the desktop's browser (a recording opener here, whose
address the test follows as a browser would), connects; the grant withdrawn, the account asks to
sign in again and its button does so. Tokens end up in the keyring only."""

import json
import os
import sys
import urllib.request
from pathlib import Path

import pytest

from bundled_page import bundled_session
from desktop_helpers import install_opener
from test_desktop import Keyring, files_under

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from mailservers import MailServers  # noqa: E402
from mailservers.oauthserver import AuthorizationServer  # noqa: E402

USERS = {"alice": "alice-Secret-9"}

DRIVER = """
<script>
(function () {
  const SETTINGS = %(settings)s;
  const $ = (id) => document.getElementById(id);
  function waitFor(test, then) {
    const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 50);
  }
  function item() {
    return Array.from(document.querySelectorAll(".accounts-item"))
      .find((entry) => entry.querySelector(".accounts-address").textContent.trim() === SETTINGS.email);
  }
  const state = () => (item() ? item().dataset.state : "");
  function type(name, value) {
    const input = $("accountForm").elements[name];
    input.value = value;
    input.dispatchEvent(new Event("input", {bubbles: true}));
    input.dispatchEvent(new Event("change", {bubbles: true}));
  }
  const offered = () => !$("accountOAuth").hidden && !$("accountSignIn").hidden;

  waitFor(() => $("tabAccounts") && PavoMailCore.isConnected(), function () {
    $("tabAccounts").click();
    type("email", "someone@gmail.com");
    waitFor(() => !$("accountOAuth").hidden, function () {
      report("google", {offered: offered(), note: $("accountOAuthNote").textContent});
      type("email", SETTINGS.email);
      waitFor(offered, function () {
        report("offered", {button: $("accountSignIn").textContent, note: $("accountOAuthNote").textContent});
        for (const name of Object.keys(SETTINGS)) if (name !== "email") type(name, SETTINGS[name]);
        $("accountSignIn").click();
        waitFor(() => state() === "ready", function () {
          report("ready", {text: item().querySelector(".accounts-state").textContent,
                           passwordShown: !$("accountForm").elements.password.closest("label").hidden});
          waitFor(() => state() === "signin" && item().querySelector(".accounts-signin"), function () {
            const button = item().querySelector(".accounts-signin");
            report("signin", {text: item().querySelector(".accounts-state").textContent, button: button.textContent,
                              alert: $("mailAlert").textContent});
            shotTaken(function () {
              item().querySelector(".accounts-signin").click();
              waitFor(() => state() === "ready", function () {
                report("again", {text: item().querySelector(".accounts-state").textContent});
                done();
              });
            });
          });
        });
      });
    });
  });

  // The test says that its screenshot is taken by adding a provider for taken.example.
  function shotTaken(then) {
    PavoAccounts.request("accounts.provider", {email: "shot@taken.example"}).then(function (result) {
      if (result.provider) then();
      else setTimeout(function () { shotTaken(then); }, 100);
    });
  }
})();
</script>
"""


def browse(url):
    """The browser's part: the authorization page, which redirects to Pavo's loopback listener."""
    with urllib.request.urlopen(url, timeout=30) as answer:
        return answer.read().decode()


def wait_report(session, name, limit=60):
    session.wait_for(lambda: name in session.reports(), "the page's %r report" % name, limit)
    return session.reports()[name]


def test_sign_in_with_a_provider_in_the_real_program():
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    with AuthorizationServer(USERS) as authorization, \
            MailServers(USERS, oauth={"introspection": authorization.url("/introspect")}) as servers:
        settings = {"name": "Alice", "email": servers.dovecot.address("alice"), "imapHost": "localhost",
                    "imapPort": servers.dovecot.imaps_port, "imapSecurity": "tls", "smtpHost": "localhost",
                    "smtpPort": servers.postfix.submission_port, "smtpSecurity": "starttls",
                    "caFile": str(servers.ca.ca_cert)}
        with bundled_session(DRIVER % {"settings": json.dumps(settings)}) as session:
            Keyring(session)
            data = session.prepare_data()
            (data / "Accounts").mkdir()
            setting = data / "Accounts" / "oauth-providers.json"
            setting.write_text(json.dumps({"providers": [authorization.provider()]}))
            opened = install_opener(session, ["x-scheme-handler/http", "x-scheme-handler/https"], "%u",
                                    "test-browser")
            session.start()
            try:
                google = wait_report(session, "google")
                assert not google["offered"] and "no client registered with Google" in google["note"]
                assert "password form" in google["note"]
                offered = wait_report(session, "offered")
                assert offered["button"] == "Sign in with Test Mail"

                session.wait_for(opened.exists, "the sign-in page opened in the browser")
                assert session.screenshot("accounts-sign-in").stat().st_size > 10000
                url = opened.read_text()
                assert url.startswith(authorization.url("/authorize?"))
                assert "code_challenge_method=S256" in url and "login_hint=alice%40example.test" in url
                assert "may close this page" in browse(url)
                ready = wait_report(session, "ready")
                assert ready["text"] == "Up to date." and not ready["passwordShown"]

                # The person withdraws Pavo's access at the provider; the next login finds out.
                opened.unlink()
                authorization.revoke_user("alice")
                servers.dovecot.stop()
                servers.dovecot.start()
                signin = wait_report(session, "signin", limit=90)
                assert signin["button"] == "Sign in again", signin
                assert signin["text"] == "Test Mail refused the sign-in: the refresh token was revoked. Sign in again."
                assert signin["alert"].startswith("Alice: "), signin
                assert session.screenshot("accounts-sign-in-again").stat().st_size > 10000
                refused = authorization.grant_types().count("refresh_token refused")
                assert refused == 1

                setting.write_text(json.dumps({"providers": [
                    authorization.provider(), authorization.provider(id="shot", domains=["taken.example"])]}))

                session.wait_for(opened.exists, "the sign-in page opened again")
                assert "may close this page" in browse(opened.read_text())
                assert wait_report(session, "again")["text"] == "Up to date."
                assert authorization.grant_types().count("authorization_code") == 2
                session.wait_done()
            except BaseException:
                print(session.read("python-debug.log")[-6000:])
                print(session.reports())
                raise
            # The tokens are in the keyring only (its own files are sealed by gnome-keyring).
            tokens = authorization.issued()
            assert len(tokens) == 4
            for path in list(files_under(session.root)):
                if "/keyrings/" in path:
                    continue
                try:
                    content = Path(path).read_bytes()
                except OSError:
                    continue
                for token in tokens:
                    assert token.encode() not in content, path
