"""The accounts sync against the local test Dovecot and Postfix, each figure beside its baseline
measured in the same run, both sides timed alike and interleaved (A B A B), medians of ROUNDS:
- first sync of 10,000 messages of mixed kinds and sizes (bench/mailbench.py's corpus): Pavo's
  sync engine as a whole process (interpreter start, TLS, login, every folder, each copy on
  disk as the sync keeps it) against mbsync (isync) fetching the same account into a Maildir of
  its own, with `FSync no` (goal: at most 1.0x its time) and with its default (a flush per
  message);
- a sync with nothing new of an account of 20 folders: both as whole processes, and Pavo's
  sync alone on an open connection (goal: under 50 ms);
- new mail submitted to Postfix until it is in the local copy, through IDLE (goal: under 5 s),
  against the time until Dovecot has stored it.
The load of the machine is printed with the figures; ratios are printed last.

    /usr/bin/python3 bench/accounts_sync_bench.py   (PAVO_BENCH_MESSAGES=N for another count)"""
import imaplib
import json
import os
import shutil
import smtplib
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import mailbench  # noqa: E402  (puts the tests' and the Core's folders on the path)
from quorax.accounts.connect import open_imap  # noqa: E402
from quorax.accounts.imapsync import AccountSync  # noqa: E402
from quorax.accounts.worker import AccountWorker  # noqa: E402
from mailservers import MailServers  # noqa: E402

MESSAGES = int(os.environ.get("PAVO_BENCH_MESSAGES", "10000"))
ROUNDS = int(os.environ.get("PAVO_BENCH_ROUNDS", "5"))
FOLDERS = 20
LATENCY_ROUNDS = 10
USERS = {"bulk": mailbench.BULK_PASSWORD, "folders": "folders-pw", "idle": "idle-pw", "sender": "sender-pw"}
GOAL_FIRST = 1.0
GOAL_NOOP_MS = 50


def account(servers, user):
    return dict(mailbench.account(servers, user), id=user)


def pavo(servers, user, folder):
    """Seconds from the start of a process running Pavo's sync to its end."""
    folder.mkdir(parents=True, exist_ok=True)
    settings = folder / "account.json"
    settings.write_text(json.dumps(account(servers, user)))
    started = time.monotonic()
    subprocess.run([sys.executable, str(Path(__file__).with_name("pavo_sync.py")), str(settings), USERS[user],
                    str(folder / "Maildir"), str(folder / "state")], check=True, timeout=3600)
    return time.monotonic() - started


def mbsync(servers, user, folder, fsync=True):
    return mailbench.mbsync(servers, user, USERS[user], folder, fsync)


def count_files(root):
    return sum(len(names) for directory, _, names in os.walk(root) if os.path.basename(directory) in ("new", "cur"))


def first_syncs(servers, work):
    """Interleaved first syncs into empty folders: {side: [seconds]}."""
    sides = {"pavo": lambda folder: pavo(servers, "bulk", folder),
             "mbsync FSync no": lambda folder: mbsync(servers, "bulk", folder, fsync=False),
             "mbsync": lambda folder: mbsync(servers, "bulk", folder)}
    times = {name: [] for name in sides}
    for round_ in range(ROUNDS):
        for name, run in sides.items():
            folder = work / ("first-%d-%s" % (round_, name.replace(" ", "-")))
            times[name].append(run(folder))
            stored = count_files(folder / "Maildir")
            assert stored == MESSAGES, (name, stored)
            shutil.rmtree(folder)
        said = ", ".join("%s %.2f s" % (name, values[-1]) for name, values in times.items())
        print("  round %d: %s (%s)" % (round_ + 1, said, mailbench.load()))
    return times


def noop_syncs(servers, work):
    context = ssl.create_default_context(cafile=str(servers.ca.ca_cert))
    with imaplib.IMAP4_SSL("localhost", servers.dovecot.imaps_port, ssl_context=context) as imap:
        imap.login("folders", USERS["folders"])
        for number in range(FOLDERS - 5):
            imap.create("Folder%02d" % number)
            for item in range(20):
                imap.append("Folder%02d" % number, None, None, b"Subject: %d\r\n\r\nx\r\n" % item)
    ours, theirs = work / "noop-pavo", work / "noop-mbsync"
    pavo(servers, "folders", ours)
    mbsync(servers, "folders", theirs, fsync=False)
    processes = {"pavo": [], "mbsync": []}
    for _ in range(ROUNDS):
        processes["pavo"].append(pavo(servers, "folders", ours))
        processes["mbsync"].append(mbsync(servers, "folders", theirs, fsync=False))
    imap = open_imap(account(servers, "folders"), USERS["folders"])
    try:
        sync = AccountSync(str(ours / "Maildir"), str(ours / "state"))
        inside = []
        for _ in range(ROUNDS):
            started = time.monotonic()
            sync.run(imap)
            inside.append(time.monotonic() - started)
    finally:
        imap.logout()
    return processes, inside


def latency(servers, work):
    """Seconds from submission to the local copy, and to Dovecot's own copy, per round."""
    ready = threading.Event()
    folder = work / "idle"

    def report(kind, fields):
        if kind == "status" and fields["state"] == "ready":
            ready.set()
    worker = AccountWorker(account(servers, "idle"), str(folder / "Maildir"), str(folder / "state"), report)
    worker.set_password(USERS["idle"])
    ready.wait(60)
    local_new = folder / "Maildir" / "new"
    server_new = servers.dovecot.maildir("idle") / "new"
    context = ssl.create_default_context(cafile=str(servers.ca.ca_cert))
    ours_, stored = [], []
    try:
        for round_ in range(LATENCY_ROUNDS):
            before_local, before_server = count_files(folder / "Maildir"), len(list(server_new.glob("*")))
            with smtplib.SMTP("localhost", servers.postfix.submission_port) as smtp:
                smtp.starttls(context=context)
                smtp.login("sender", USERS["sender"])
                started = time.monotonic()
                smtp.sendmail("sender@example.test", ["idle@example.test"], b"Subject: round %d\r\n\r\nx\r\n" % round_)
            server_at = None
            deadline = started + 30
            while time.monotonic() < deadline:
                if server_at is None and server_new.exists() and len(list(server_new.glob("*"))) > before_server:
                    server_at = time.monotonic()
                if local_new.exists() and count_files(folder / "Maildir") > before_local:
                    break
                time.sleep(0.005)
            ours_.append(time.monotonic() - started)
            stored.append((server_at or time.monotonic()) - started)
    finally:
        worker.stop()
    print("new mail rounds (ms): " + " ".join("%.0f" % (value * 1000) for value in ours_))
    return statistics.median(ours_), statistics.median(stored)


def main():
    with tempfile.TemporaryDirectory(prefix="pavo-sync-bench-") as temporary:
        work = Path(temporary)
        with MailServers(USERS) as servers:
            started = time.monotonic()
            count, size = mailbench.fill(servers.dovecot, "bulk", MESSAGES)
            print("delivered %d messages (%.1f MB) in %.1f s" % (count, size / 1e6, time.monotonic() - started))

            print("first sync, whole processes from start to end, interleaved, %d rounds:" % ROUNDS)
            first = {name: statistics.median(values) for name, values in first_syncs(servers, work).items()}
            print("initial sync, medians: Pavo %.2f s (%.0f messages/s), mbsync with FSync no %.2f s (%.0f/s), "
                  "mbsync with its default FSync %.2f s (%.0f/s); %s"
                  % (first["pavo"], MESSAGES / first["pavo"], first["mbsync FSync no"],
                     MESSAGES / first["mbsync FSync no"], first["mbsync"], MESSAGES / first["mbsync"],
                     mailbench.load()))

            processes, inside = noop_syncs(servers, work)
            noop = {name: statistics.median(values) for name, values in processes.items()}
            print("no-op sync of %d folders, medians of %d: whole processes Pavo %.0f ms, mbsync %.0f ms; "
                  "Pavo's sync alone on an open connection %.1f ms (goal: under %d ms); %s"
                  % (FOLDERS, ROUNDS, noop["pavo"] * 1000, noop["mbsync"] * 1000, statistics.median(inside) * 1000,
                     GOAL_NOOP_MS, mailbench.load()))

            pushed, stored = latency(servers, work)
            print("new mail, submission to local copy over IDLE: %.0f ms (goal: under 5 s); "
                  "submission to Dovecot's copy: %.0f ms; %s" % (pushed * 1000, stored * 1000, mailbench.load()))

            print("ratio first sync time Pavo/mbsync with FSync no: %.2f (goal <= %.2f); Pavo/mbsync with FSync: %.2f"
                  % (first["pavo"] / first["mbsync FSync no"], GOAL_FIRST, first["pavo"] / first["mbsync"]))
            print("ratio no-op sync time Pavo/mbsync, whole processes: %.2f" % (noop["pavo"] / noop["mbsync"]))
            print("ratio IDLE delivery Pavo/Dovecot's own store: %.2f" % (pushed / stored))


if __name__ == "__main__":
    main()
