"""Dovecot as a test IMAP server: its own configuration, users, Maildirs and logs in one folder,
IMAP with STARTTLS and IMAPS, LMTP for delivery and the authentication service for the MTA, all
on free ports of 127.0.0.1. Runs in the foreground as a child of the test, in a process group of
its own, so stopping it ends every process it started."""
import contextlib
import os
import shutil
import signal
import smtplib
import time
from pathlib import Path

from process_group import processes

from .ports import HOST, end, first_start, free_ports, launch

START_LIMIT = 20
DOMAIN = "example.test"

CONFIG = """\
instance_name = {instance}
base_dir = {root}/run
state_dir = {root}/state
log_path = {root}/dovecot.log
listen = 127.0.0.1
protocols = imap lmtp
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
{dh}
disable_plaintext_auth = yes
auth_mechanisms = {mechanisms}
auth_failure_delay = 0
auth_username_format = %Ln
default_login_user = dovenull
default_internal_user = dovecot
mail_uid = dovecot
mail_gid = dovecot
first_valid_uid = 1
mail_location = maildir:{root}/mail/%n
mail_fsync = never
{oauth_passdb}passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%n {root}/users
}}
userdb {{
  driver = static
  args = uid=dovecot gid=dovecot home={root}/mail/%n
}}
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Sent {{
    special_use = \\Sent
    auto = subscribe
  }}
  mailbox Archive {{
    special_use = \\Archive
    auto = subscribe
  }}
  mailbox Trash {{
    special_use = \\Trash
    auto = subscribe
  }}
  mailbox Drafts {{
    special_use = \\Drafts
    auto = subscribe
  }}
  mailbox Junk {{
    special_use = \\Junk
    auto = subscribe
  }}
}}
protocol imap {{
  mail_max_userip_connections = 50
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {imap}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {imaps}
    ssl = yes
  }}
}}
service lmtp {{
  inet_listener lmtp {{
    address = 127.0.0.1
    port = {lmtp}
  }}
}}
# Tests try wrong passwords on purpose: no growing penalty per address.
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
service auth {{
  inet_listener {{
    address = 127.0.0.1
    port = {auth}
  }}
}}
"""


# Tokens are checked by POSTing them to the introspection address (RFC 7662); a token is good
# when the answer says "active": true and names the user as "username".
OAUTH_PASSDB = """\
passdb {{
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = {root}/oauth2.conf
}}
"""

OAUTH_CONFIG = """\
introspection_mode = post
introspection_url = {introspection}
force_introspection = yes
username_attribute = username
active_attribute = active
active_value = true
timeout_msecs = 10000
"""


class Dovecot:
    """users: {name: password}. Addresses are name@example.test; logins are the names.
    oauth: None, or {"introspection": address, "only": bool}: XOAUTH2 and OAUTHBEARER too, their
    tokens checked at that introspection address; "only" leaves them the only mechanisms."""

    def __init__(self, root, ca, users, oauth=None):
        self.root = Path(root)
        self.ca = ca
        self.users = dict(users)
        self.oauth = oauth
        self.process = None
        self._pick_ports()
        self.config = self.root / "dovecot.conf"

    def _pick_ports(self):
        self.imap_port, self.imaps_port, self.lmtp_port, self.auth_port = free_ports(4)

    def address(self, user):
        return "%s@%s" % (user, DOMAIN)

    def maildir(self, user):
        return self.root / "mail" / user

    def _write_config(self):
        for name in ("run", "state", "mail"):
            (self.root / name).mkdir(parents=True, exist_ok=True)
        dh = Path("/usr/share/dovecot/dh.pem")
        mechanisms = "plain login"
        if self.oauth:
            mechanisms = "xoauth2 oauthbearer" if self.oauth.get("only") else "plain login xoauth2 oauthbearer"
            (self.root / "oauth2.conf").write_text(OAUTH_CONFIG.format(introspection=self.oauth["introspection"]))
        self.config.write_text(CONFIG.format(
            mechanisms=mechanisms, oauth_passdb=OAUTH_PASSDB.format(root=self.root) if self.oauth else "",
            instance="pavo-test-%d" % self.imap_port, root=self.root, cert=self.ca.cert, key=self.ca.key,
            dh="ssl_dh = <%s" % dh if dh.exists() else "", imap=self.imap_port, imaps=self.imaps_port,
            lmtp=self.lmtp_port, auth=self.auth_port))
        (self.root / "users").write_text("".join("%s:{PLAIN}%s::::::\n" % item for item in self.users.items()))
        # The mail processes run as dovecot and the login processes as dovenull: the folder must
        # be reachable for them (MailServers makes its root so; a caller's root is the caller's).
        shutil.chown(self.root / "mail", "dovecot", "dovecot")
        os.chmod(self.ca.key, 0o644)

    def start(self):
        if self.process is None:
            self.process = self._launch() if self.config.exists() else first_start(self._configure, self._pick_ports)
        return self

    def _configure(self):
        self._write_config()
        return self._launch()

    def _launch(self):
        return launch(["dovecot", "-F", "-c", str(self.config)], self.root / "dovecot.out",
                      [self.imap_port, self.imaps_port, self.lmtp_port, self.auth_port], START_LIMIT,
                      "Dovecot (log: %s)" % (self.root / "dovecot.log"), self.root / "dovecot.log")

    def stop(self):
        """Ends Dovecot and every process it started; its mail stays for the next start."""
        process, self.process = self.process, None
        if process is None:
            return
        end(process)
        # Its own errors, for the report of a test that fails because of them.
        try:
            errors = [line for line in (self.root / "dovecot.log").read_text(errors="replace").splitlines()
                      if " Error: " in line or " Panic: " in line or " Fatal: " in line]
        except OSError:
            errors = []
        if errors:
            print("Dovecot logged errors:\n" + "\n".join(errors[-20:]))

    @property
    def running(self):
        return self.process is not None and self.process.poll() is None

    def imap_processes(self):
        """{pid: state letter} of the processes serving IMAP connections (Dovecot's "imap") in its
        process group."""
        if not self.running:
            return {}
        return {pid: state for pid, comm, state, group in processes() if comm == "imap" and group == self.process.pid}

    @contextlib.contextmanager
    def imap_held(self):
        """Stops the IMAP processes (SIGSTOP) for the block, and continues them after: what is
        delivered meanwhile reaches a connected client all at once, not message by message.
        Yields their pids once all of them have stopped."""
        held = list(self.imap_processes())
        try:
            for pid in held:
                os.kill(pid, signal.SIGSTOP)
            deadline = time.monotonic() + START_LIMIT
            while any(state != "T" for pid, state in self.imap_processes().items() if pid in held):
                if time.monotonic() > deadline:
                    raise RuntimeError("Dovecot's IMAP processes %s did not stop" % held)
                time.sleep(0.02)
            yield held
        finally:
            for pid in held:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGCONT)

    def deliver(self, user, messages):
        """Delivers raw messages (bytes) to user's INBOX over LMTP, in one connection."""
        if isinstance(messages, bytes):
            messages = [messages]
        with smtplib.LMTP(HOST, self.lmtp_port, timeout=60) as lmtp:
            for message in messages:
                lmtp.sendmail("sender@" + DOMAIN, [self.address(user)], message)
