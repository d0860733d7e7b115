"""What the benchmarks on a real account share: a corpus of mixed mail, the test Dovecot filled
with it, Pavo's processes and their memory, CPU time and wake-ups read from /proc, the load of
the machine, and the real program with the bundled page on such an account (first run: the
account added through the Accounts tab; later runs: the password from the keyring).

Figures are medians; every benchmark on top of this interleaves its sides (A B A B)."""
import json
import os
import random
import re
import statistics
import subprocess
import sys
import time
from email.message import EmailMessage
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "demo" / "core" / "Code"))

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# The user the benchmarks fill, and its password.
BULK_PASSWORD = "bulk-pw"


def corpus(count, seed=19):
    """Mixed kinds and sizes: mostly short plain notes, letters with an HTML part, some with a
    document attached, a few with a large photo; newest last (about 15 KB a message)."""
    rng = random.Random(seed)
    words = ["meeting", "invoice", "report", "hello", "project", "update", "lunch", "draft", "review",
             "budget", "travel", "schedule", "question", "answer", "thanks", "notes", "agenda", "plan"]

    def text(size):
        out, length = [], 0
        while length < size:
            line = " ".join(rng.choice(words) for _ in range(rng.randint(6, 14)))
            out.append(line)
            length += len(line) + 1
        return "\n".join(out)

    for number in range(count):
        message = EmailMessage()
        message["From"] = "Sender %d <s%d@example.test>" % (number % 97, number % 97)
        message["To"] = "bulk@example.test"
        message["Subject"] = "%s %d" % (" ".join(rng.choice(words) for _ in range(4)).capitalize(), number)
        message["Date"] = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(1700000000 + number * 600))
        message["Message-ID"] = "<bench%d@example.test>" % number
        roll = rng.random()
        if roll < 0.55:
            message.set_content(text(rng.randint(300, 3000)))
        elif roll < 0.85:
            body = text(rng.randint(1500, 12000))
            message.set_content(body)
            message.add_alternative("<html><body>%s</body></html>" % "".join(
                "<p>%s</p>" % line for line in body.split("\n")), subtype="html")
        elif roll < 0.95:
            message.set_content(text(rng.randint(300, 2000)))
            message.add_attachment(rng.randbytes(rng.randint(10000, 60000)), maintype="application",
                                   subtype="pdf", filename="document-%d.pdf" % number)
        else:
            message.set_content(text(2000))
            message.add_attachment(rng.randbytes(rng.randint(200000, 500000)), maintype="image",
                                   subtype="jpeg", filename="photo-%d.jpg" % number)
        yield message.as_bytes().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def fill(dovecot, user, count):
    """Delivers the corpus to user's INBOX; returns (messages, bytes)."""
    size, batch = 0, []
    for message in corpus(count):
        size += len(message)
        batch.append(message)
        if len(batch) == 500:
            dovecot.deliver(user, batch)
            batch = []
    if batch:
        dovecot.deliver(user, batch)
    return count, size


def account(servers, user):
    """The account's settings as the Accounts tab's form takes them."""
    return {"name": user.title(), "email": servers.dovecot.address(user), "imapHost": "localhost",
            "imapPort": servers.dovecot.imaps_port, "imapSecurity": "tls", "smtpHost": "localhost",
            "smtpPort": servers.postfix.submission_port if servers.postfix else 25, "smtpSecurity": "starttls",
            "user": user, "caFile": str(servers.ca.ca_cert)}


def mbsync(servers, user, password, folder, fsync=True):
    """Seconds from the start of mbsync (isync) fetching every folder of the account into a
    Maildir below folder to its end; its default flushes every message to disk."""
    folder.mkdir(parents=True, exist_ok=True)
    config = folder / "mbsyncrc"
    config.write_text(
        ("" if fsync else "FSync no\n\n")
        + "IMAPAccount bench\nHost localhost\nPort %d\nUser %s\nPass %s\nSSLType IMAPS\nCertificateFile %s\n\n"
        "IMAPStore remote\nAccount bench\n\nMaildirStore local\nInbox %s\nSubFolders Maildir++\n\n"
        "Channel bench\nFar :remote:\nNear :local:\nPatterns *\nCreate Near\nSyncState *\n"
        % (servers.dovecot.imaps_port, user, password, servers.ca.ca_cert, folder / "Maildir"))
    started = time.monotonic()
    subprocess.run(["mbsync", "-q", "-c", str(config), "-a"], check=True, timeout=3600)
    return time.monotonic() - started


def load():
    """The machine's load averages, printed with every set of figures."""
    return "load %.1f %.1f %.1f on %d cores" % (*os.getloadavg(), os.cpu_count())


def median(values):
    return statistics.median(values) if values else float("nan")


# Processes and what they hold.
def descendants(pid):
    """pid and every process below it."""
    children = {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(stat.parent.name))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def kind(pid):
    """What a process of the program is: its command's name, the web process and network
    process by WebKit's names."""
    try:
        name = Path("/proc/%d/comm" % pid).read_text().strip()
    except OSError:
        return "gone"
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(name, name)


def pss_by_kind(pid):
    """{kind: PSS in KiB} of pid and every process below it."""
    found = {}
    for process in descendants(pid):
        try:
            rollup = Path("/proc/%d/smaps_rollup" % process).read_text()
        except OSError:
            continue
        match = re.search(r"^Pss:\s+(\d+) kB", rollup, re.M)
        if match:
            name = kind(process)
            found[name] = found.get(name, 0) + int(match.group(1))
    return found


def activity(pids):
    """{(pid, tid): (CPU ticks, context switches)} of every thread of the processes: each voluntary
    switch is a sleep that a wake-up ended, each involuntary one a preemption."""
    found = {}
    for pid in pids:
        for task in Path("/proc/%d/task" % pid).glob("[0-9]*"):
            try:
                fields = (task / "stat").read_text().rsplit(")", 1)[1].split()
                status = (task / "status").read_text()
                name = (task / "comm").read_text().strip()
            except OSError:
                continue
            switches = int(re.search(r"^voluntary_ctxt_switches:\s+(\d+)", status, re.M).group(1))
            found[(pid, int(task.name))] = (int(fields[11]) + int(fields[12]), switches, name)
    return found


def idle_figures(pids, seconds):
    """(share of one core, wake-ups per second, [(wake-ups, process kind, thread name)] of the
    busiest threads) of the processes over `seconds`."""
    before = activity(pids)
    started = time.monotonic()
    time.sleep(seconds)
    after = activity(pids)
    elapsed = time.monotonic() - started
    ticks, wakes, threads = 0, 0, []
    for key, (cpu, switches, name) in after.items():
        cpu0, switches0, _ = before.get(key, (0, 0, name))
        ticks += cpu - cpu0
        wakes += switches - switches0
        if switches > switches0:
            threads.append((switches - switches0, kind(key[0]), name))
    return ticks / CLOCK_TICKS / elapsed, wakes / elapsed, sorted(threads, reverse=True)[:6]


# The real program on an account.
DRIVER = """
<script>
(function () {
  const SETTINGS = %(settings)s;
  const $ = (id) => document.getElementById(id);
  const rows = () => document.querySelectorAll("#mailList .mail-item");
  function waitFor(test, then) {
    const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 20);
  }
  function stateOf() {
    const item = Array.from(document.querySelectorAll(".accounts-item"))
      .find((entry) => entry.querySelector(".accounts-address").textContent.trim() === SETTINGS.account.email);
    return item ? item.dataset.state : "";
  }
  const mailbox = () => document.querySelector(".accounts-mailbox[data-account]");
  function listed() {
    report("listed", {at: Date.now(), rows: rows().length});
    if (!SETTINGS.open) return report("settled", {at: Date.now()});
    rows()[0].click();
    waitFor(() => $("mailView").querySelector("h2"), function () {
      report("opened", {at: Date.now()});
      report("settled", {at: Date.now()});
    });
  }
  function showMailbox() {
    $("tabMail").click();
    mailbox().click();
    waitFor(() => rows().length > 0, listed);
  }
  waitFor(() => $("tabAccounts") && PavoMailCore.isConnected(), function () {
    if (SETTINGS.first) {
      $("tabAccounts").click();
      const form = $("accountForm");
      for (const name of Object.keys(SETTINGS.account)) form.elements[name].value = SETTINGS.account[name];
      form.elements.password.value = SETTINGS.password;
      report("saved", {at: Date.now()});
      $("accountSave").click();
      // The account's mailbox is opened as soon as it is offered, as a person would.
      waitFor(() => mailbox(), function () {
        $("tabMail").click();
        mailbox().click();
        waitFor(() => rows().length > 0, () => report("first-rows", {at: Date.now(), rows: rows().length}));
        waitFor(() => stateOf() === "ready" && $("mailStatus").textContent.indexOf(SETTINGS.total + " messages") >= 0,
                function () {
                  report("synced", {at: Date.now()});
                  waitFor(() => rows().length > 0, listed);
                });
      });
    } else {
      waitFor(() => mailbox(), showMailbox);
    }
  });
})();
</script>
"""


class PavoOnAccount:
    """One user of the real program (its data and keyring kept between runs) on an account of
    the test servers. run() starts the program, waits for the page's reports and returns the
    running process; stop() ends it."""

    def __init__(self, servers, user, password, total, environment=None, keyring=True):
        """keyring: start a keyring of the session's own; False: one is on the bus already."""
        from bundled_page import bundled_session
        from test_desktop import Keyring
        self.servers, self.user, self.password, self.total = servers, user, password, total
        self.extra = dict(environment or {})
        self.session = bundled_session("")
        self.index = self.session.pages / "index.html"
        self.page = self.index.read_text()
        self.keyring_class = Keyring
        self.keyring = None if keyring else False
        self.runs = 0

    def run(self, open_message=False, limit=600):
        """Starts the program; returns (process, started at (epoch s), {report: epoch s})."""
        settings = {"first": self.runs == 0, "account": account(self.servers, self.user),
                    "password": self.password, "total": str(self.total), "open": open_message}
        self.index.write_text(self.page.replace("</body>", DRIVER % {"settings": json.dumps(settings)} + "</body>", 1))
        log = self.session.data_dir / "pavo-render-out.log"
        if log.exists():
            log.unlink()
        if self.keyring is None:
            self.keyring = self.keyring_class(self.session)
        environment = {**self.session.environment(), **self.extra}
        started = time.time()
        process = subprocess.Popen([str(self.session.program)], env=environment, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.session.processes.append(process)
        self.runs += 1
        self.session.wait_for(lambda: "settled" in self.session.reports(), "the page's list", limit)
        return process, started, {name: value["at"] / 1000.0 for name, value in self.session.reports().items()
                                  if isinstance(value, dict) and "at" in value}

    def stop(self, process):
        from pavo_e2e import stop
        stop(process)
        self.session.processes.remove(process)

    def close(self):
        self.session.close()


def wait_quiet(pid, limit=60.0, share=0.05, window=1.0):
    """Until the processes below pid use under `share` of a core for `window` seconds (what a
    sync's tail, index saves and the page's layout leave behind), at most `limit` seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        used, _, _ = idle_figures(descendants(pid), window)
        if used < share:
            return True
    return False
