"""Postfix as a test MTA: a private instance (`postfix -c DIR`) with its own configuration, queue
and data directories, submission with STARTTLS and with TLS, authenticated by the Dovecot test
server and delivering to it over LMTP."""
import os
import shutil
import socketserver
import threading
import time
import urllib.parse
from pathlib import Path

from .dovecot import DOMAIN
from .ports import HOST, end, first_start, free_ports, launch

START_LIMIT = 30
MASTER = "/usr/lib/postfix/sbin/master"

MAIN = """\
compatibility_level = 3.6
queue_directory = {root}/queue
data_directory = {root}/data
mail_owner = postfix
setgid_group = postdrop
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = mx.{domain}
mydomain = {domain}
myorigin = {domain}
mydestination =
mynetworks = 127.0.0.0/8
local_recipient_maps =
alias_maps =
alias_database =
virtual_mailbox_domains = {domain}
virtual_transport = lmtp:inet:127.0.0.1:{lmtp}
relayhost = [127.0.0.1]:9
default_transport = error:outside the test domain
maillog_file = {root}/postfix.log
maillog_file_prefixes = {root}
smtpd_tls_cert_file = {cert}
smtpd_tls_key_file = {key}
smtpd_tls_security_level = may
smtpd_sasl_type = dovecot
smtpd_sasl_path = inet:127.0.0.1:{auth}
smtpd_sasl_auth_enable = no
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
smtpd_recipient_restrictions = check_recipient_access tcp:127.0.0.1:{refused}
smtputf8_enable = yes
biff = no
smtpd_error_sleep_time = 0
"""

SUBMISSION = """\
{address} inet n - n - - smtpd
  -o syslog_name=postfix/{name}
  -o smtpd_tls_security_level=encrypt
  -o smtpd_tls_wrappermode={wrapper}
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_tls_auth_only=yes
  -o smtpd_client_restrictions=permit_sasl_authenticated,reject
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject
"""

# Every service the instance needs, none chrooted (the test folders are not a chroot).
SERVICES = """\
pickup unix n - n 60 1 pickup
cleanup unix n - n - 0 cleanup
qmgr unix n - n 1 1 qmgr
tlsmgr unix - - n 1000? 1 tlsmgr
rewrite unix - - n - - trivial-rewrite
bounce unix - - n - 0 bounce
defer unix - - n - 0 bounce
trace unix - - n - 0 bounce
verify unix - - n - 1 verify
flush unix n - n 1000? 0 flush
proxymap unix - - n - - proxymap
proxywrite unix - - n - 1 proxymap
smtp unix - - n - - smtp
relay unix - - n - - smtp
showq unix n - n - - showq
error unix - - n - - error
retry unix - - n - - error
discard unix - - n - - discard
lmtp unix - - n - - lmtp
anvil unix - - n - 1 anvil
scache unix - - n - 1 scache
postlog unix-dgram n - n - 1 postlogd
"""


QUEUE_FOLDERS = [(name, "postfix", 0o700) for name in (
    "active", "bounce", "corrupt", "defer", "deferred", "flush", "hold", "incoming", "private", "saved",
    "trace")] + [("maildrop", "postdrop", 0o730), ("public", "postdrop", 0o710)]


class RecipientTable:
    """The table Postfix asks about each recipient (its tcp_table protocol: "get <address>",
    answered "200 <action>" or "500 not found"), so a test can make the server refuse one."""

    def __init__(self):
        self.replies = {}
        table = self

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                for line in self.rfile:
                    key = urllib.parse.unquote(line.decode("utf-8", "replace").strip()[len("get "):])
                    reply = table.replies.get(key.lower())
                    answer = "200 " + urllib.parse.quote(reply, safe=" .:-@") if reply else "500 not found"
                    self.wfile.write(answer.encode() + b"\n")
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Postfix:
    def __init__(self, root, ca, dovecot):
        self.root = Path(root)
        self.ca = ca
        self.dovecot = dovecot
        self.process = None
        self.refusals = RecipientTable()
        self._pick_ports()

    def _pick_ports(self):
        self.submission_port, self.smtps_port = free_ports(2)

    def _write_config(self):
        config = self.root / "config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "main.cf").write_text(MAIN.format(
            root=self.root, domain=DOMAIN, refused=self.refusals.port, lmtp=self.dovecot.lmtp_port,
            auth=self.dovecot.auth_port, cert=self.ca.cert, key=self.ca.key))
        (config / "master.cf").write_text(
            SUBMISSION.format(address="%s:%d" % (HOST, self.submission_port), name="submission", wrapper="no")
            + SUBMISSION.format(address="%s:%d" % (HOST, self.smtps_port), name="submissions", wrapper="yes")
            + SERVICES)
        # Postfix waits until a main.cf changed in the last two seconds is left alone.
        past = time.time() - 10
        for name in ("main.cf", "master.cf"):
            os.utime(config / name, (past, past))
        # The queue's folders with the owners and modes Postfix checks for (quicker than its own
        # set-permissions, which walks every Postfix file of the system).
        queue = self.root / "queue"
        queue.mkdir(exist_ok=True)
        (queue / "pid").mkdir(exist_ok=True)
        for name, group, mode in QUEUE_FOLDERS:
            path = queue / name
            path.mkdir(exist_ok=True)
            shutil.chown(path, "postfix", group)
            path.chmod(mode)
        (self.root / "data").mkdir(exist_ok=True)
        shutil.chown(self.root / "data", "postfix", "postfix")

    def start(self):
        if self.process is None:
            configured = (self.root / "config").exists()
            self.process = self._launch() if configured else first_start(self._configure, self._pick_ports)
        return self

    def _configure(self):
        self._write_config()
        return self._launch()

    def _launch(self):
        # The master daemon itself in the foreground: postfix start-fg would first check every
        # Postfix file of the system, which takes seconds.
        return launch([MASTER, "-d", "-c", str(self.root / "config")], self.root / "postfix.out",
                      [self.submission_port, self.smtps_port], START_LIMIT,
                      "Postfix (log: %s)" % (self.root / "postfix.log"), self.root / "postfix.log")

    def refuse(self, replies):
        """Makes the server answer RCPT TO for these addresses with these replies ({address:
        "450 4.2.1 text"}; empty: accept all again), from the next RCPT TO on."""
        self.refusals.replies = dict(replies)

    def stop(self):
        process, self.process = self.process, None
        if process is not None:
            end(process, grace=15)
        self.refusals.close()
