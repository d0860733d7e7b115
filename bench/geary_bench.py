"""Pavo against Geary (a GTK mail client on WebKitGTK, installed from Debian by
scripts/install-deps) on the same account of the local test Dovecot, MESSAGES messages of mixed
kinds (bench/mailbench.py), each under a private Xvfb with a window manager, one keyring on the
bus for both. Each program first adds the account through its own UI and syncs it (Pavo: every
message with its body; Geary: set to keep all mail, until its processes are quiet); then,
interleaved (Pavo, Geary, Pavo, ...), RUNS restarts on the synced mailbox:
- start-up: exec to the account's first rows in the list (Pavo: the page's list, as the page
  reports it; Geary: its conversation list's first row, polled through the accessibility tree
  every POLL seconds, so Geary's figure carries up to one poll more);
- PSS of the program and every process it started, summed, once quiet at the list (goal: at
  most 1.0x Geary's), then with the newest message open (goal: at most 1.0x Geary's).
Medians; the load of the machine is printed with the figures, ratios last.

Geary has no way to be told of a test CA: it runs in a mount namespace of its own in which the
system's CA bundle has the test CA added (so it needs the rights to make one, as root has).

    dbus-run-session -- /usr/bin/python3 bench/geary_bench.py [build directory]
    (after scripts/bench built it; PAVO_BENCH_MESSAGES=N for another count)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

if len(sys.argv) > 1:
    os.environ["PAVO_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())

import mailbench  # noqa: E402  (puts the tests' folders on the path)
import pavo_e2e  # noqa: E402
from mailbench import median  # noqa: E402

import gi  # noqa: E402
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

RUNS = int(os.environ.get("PAVO_BENCH_ROUNDS", "5"))
MESSAGES = int(os.environ.get("PAVO_BENCH_MESSAGES", "10000"))
POLL = 0.02
LIMIT = 120.0
SYNC_LIMIT = 3600.0
GOAL_PSS = 1.0
CA_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")


class Keyring:
    """gnome-keyring-daemon with an unlocked login keyring of its own on the bench's bus."""

    def __init__(self, root):
        self.home = Path(root)
        environment = dict(os.environ, HOME=str(self.home), XDG_DATA_HOME=str(self.home / "data"))
        self.process = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"], env=environment,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.process.stdin.write(b"bench-login")
        self.process.stdin.close()
        pavo_e2e.wait_until(lambda: "boolean true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
            capture_output=True, text=True, timeout=30).stdout, "the keyring")

    def close(self):
        pavo_e2e.stop(self.process)


def find(node, role, depth=0, limit=30):
    """Accessibles of that role below node, depth first; a node that went away meanwhile is skipped."""
    try:
        if node.get_role_name() == role:
            return [node]
        count = node.get_child_count()
    except GLib.Error:
        return []
    found = []
    for index in range(count if depth < limit else 0):
        try:
            child = node.get_child_at_index(index)
        except GLib.Error:
            continue
        if child is not None:
            found += find(child, role, depth + 1, limit)
    return found


class Geary:
    """One user of Geary: its HOME kept between runs, its display, its account."""

    def __init__(self, servers):
        self.servers = servers
        self.home = Path(tempfile.mkdtemp(prefix="pavo-bench-geary-"))
        self.display = pavo_e2e.XDisplay()
        self.bundle = self.home / "ca-certificates.crt"
        self.bundle.write_bytes(CA_BUNDLE.read_bytes() + Path(servers.ca.ca_cert).read_bytes())
        runtime = self.home / "run"
        runtime.mkdir(mode=0o700)
        self.environment = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        self.environment.update(HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / ".config"),
                                XDG_DATA_HOME=str(self.home / ".local/share"), XDG_CACHE_HOME=str(self.home / ".cache"),
                                XDG_RUNTIME_DIR=str(runtime), **self.display.environment())
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            ["unshare", "-m", "sh", "-c", 'mount --bind "$0" "$1" && exec geary', str(self.bundle), str(CA_BUNDLE)],
            env=self.environment, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, start_new_session=True)
        return time.time()

    def application(self):
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            try:
                app = desktop.get_child_at_index(index)
                if app is not None and app.get_name() == "geary" and app.get_process_id() == self.pid():
                    return app
            except GLib.Error:
                continue
        return None

    def pid(self):
        """Geary's own process (unshare's sh execs it, so it is the one started)."""
        return self.process.pid

    def wait(self, test, what, limit=LIMIT):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("Geary ended while waiting for " + what)
            found = test()
            if found:
                return found
            time.sleep(POLL)
        raise AssertionError("timed out waiting for Geary's " + what)

    def button(self, name):
        app = self.application()
        try:
            # Nothing here takes the tree's events: what it cached is read again.
            if app is not None:
                app.clear_cache()
        except GLib.Error:
            return None
        buttons = [node for node in find(app, "push button") if node.get_name() == name] if app else []
        return buttons[-1] if buttons else None

    def press(self, name):
        self.wait(lambda: self.button(name), "%s button" % name).get_action_iface().do_action(0)

    def keys(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.environment, check=True, timeout=30)

    def add_account(self, user, password):
        """As a person adds it on Geary's first start: Add, name and address, Next, the servers."""
        self.start()
        self.press("Add")
        time.sleep(1)
        self.keys("key", "ctrl+a")
        self.keys("type", user.title())
        self.keys("key", "Tab")
        self.keys("type", self.servers.dovecot.address(user))
        time.sleep(1)
        self.press("Next")
        time.sleep(1)
        for text in ("localhost:%d" % self.servers.dovecot.imaps_port, user, password,
                     "localhost:%d" % self.servers.postfix.smtps_port):
            self.keys("key", "ctrl+a")
            self.keys("type", text)
            self.keys("key", "Tab")
        time.sleep(2)
        self.press("Create")
        config = self.wait(lambda: list((self.home / ".config" / "geary").glob("*/geary.ini")), "account settings")
        self.stop()
        # All mail with its bodies, as Pavo keeps it.
        text = config[0].read_text()
        config[0].write_text("\n".join("prefetch_days=-1" if line.startswith("prefetch_days=") else line
                                       for line in text.splitlines()) + "\n")

    def rows(self):
        app = self.application()
        try:
            # Nothing here takes the tree's events: what it cached is read again.
            if app is not None:
                app.clear_cache()
        except GLib.Error:
            return False
        tables = find(app, "tree table") if app else []
        # Past its two column headers, a table holds the rows' cells.
        return any(table.get_child_count() > 2 for table in tables)

    def open_newest(self):
        """The list's first row opened: selected, then Return as a person presses it."""
        table = next(table for table in find(self.application(), "tree table") if table.get_child_count() > 2)
        table.get_selection_iface().select_child(2)
        time.sleep(0.5)
        self.keys("key", "Return")

    def stop(self):
        if self.process is not None:
            pavo_e2e.stop(self.process)
        self.process = None

    def close(self):
        self.stop()
        self.display.close()
        shutil.rmtree(self.home, ignore_errors=True)


def at_rest(pid):
    mailbench.wait_quiet(pid)
    return mailbench.pss_by_kind(pid)


def pavo_round(pavo):
    figures = {}
    process, started, reports = pavo.run(open_message=False)
    figures["start-up"] = reports["listed"] - started
    figures["list"] = at_rest(process.pid)
    pavo.stop(process)
    process, started, reports = pavo.run(open_message=True)
    figures["open"] = at_rest(process.pid)
    pavo.stop(process)
    return figures


def geary_round(geary):
    figures = {}
    started = geary.start()
    geary.wait(geary.rows, "list")
    figures["start-up"] = time.time() - started
    figures["list"] = at_rest(geary.pid())
    geary.open_newest()
    time.sleep(1)
    figures["open"] = at_rest(geary.pid())
    geary.stop()
    return figures


def mib(by_kind):
    return "%.1f MiB (%s)" % (sum(by_kind.values()) / 1024.0, ", ".join(
        "%s %.1f" % (kind, kib / 1024.0) for kind, kib in sorted(by_kind.items())))


def main():
    from mailservers import MailServers
    Atspi.init()
    Atspi.set_timeout(10000, 15000)
    with tempfile.TemporaryDirectory(prefix="pavo-bench-keyring-") as keyring_home, \
            MailServers({"bulk": mailbench.BULK_PASSWORD}) as servers:
        count, size = mailbench.fill(servers.dovecot, "bulk", MESSAGES)
        print("delivered %d messages (%.1f MB)" % (count, size / 1e6))
        keyring = Keyring(keyring_home)
        pavo = mailbench.PavoOnAccount(servers, "bulk", mailbench.BULK_PASSWORD, MESSAGES,
                                       {"PAVO_HARDWARE_ACCELERATION": "never"}, keyring=False)
        geary = Geary(servers)
        try:
            process, _, reports = pavo.run(limit=SYNC_LIMIT)
            at_rest(process.pid)
            pavo.stop(process)
            print("Pavo: account added and synced, %.1f s from Save" % (reports["synced"] - reports["saved"]))
            geary.add_account("bulk", mailbench.BULK_PASSWORD)
            started = time.monotonic()
            geary.start()
            geary.wait(geary.rows, "list")
            # Its sync has no end to see from outside but its processes going quiet.
            mailbench.wait_quiet(geary.pid(), limit=SYNC_LIMIT, share=0.02, window=10.0)
            print("Geary: account added; its sync quiet after %.0f s" % (time.monotonic() - started))
            geary.stop()
            results = {"pavo": [], "geary": []}
            for round_ in range(RUNS):
                results["pavo"].append(pavo_round(pavo))
                results["geary"].append(geary_round(geary))
                print("  round %d: %s (%s)" % (round_ + 1, "; ".join(
                    "%s start-up %.2f s, at the list %s, a message open %s"
                    % (name, runs[-1]["start-up"], mib(runs[-1]["list"]), mib(runs[-1]["open"]))
                    for name, runs in results.items()), mailbench.load()))
        finally:
            geary.close()
            pavo.close()
            keyring.close()
    summary = {name: {"start-up": median([run["start-up"] for run in runs]),
                      "list": median([sum(run["list"].values()) for run in runs]) / 1024.0,
                      "open": median([sum(run["open"].values()) for run in runs]) / 1024.0}
               for name, runs in results.items()}
    print("medians of %d on %d messages (%s):" % (RUNS, MESSAGES, mailbench.load()))
    for name, row in summary.items():
        print("  %-5s start-up %.2f s; PSS at the list %.1f MiB, a message open %.1f MiB"
              % (name, row["start-up"], row["list"], row["open"]))
    pavo_row, geary_row = summary["pavo"], summary["geary"]
    print("ratios Pavo/Geary: start-up to the list %.2fx; PSS at the list %.2fx (goal <= %.2f), "
          "a message open %.2fx (goal <= %.2f)"
          % (pavo_row["start-up"] / geary_row["start-up"], pavo_row["list"] / geary_row["list"], GOAL_PSS,
             pavo_row["open"] / geary_row["open"], GOAL_PSS))


if __name__ == "__main__":
    main()
