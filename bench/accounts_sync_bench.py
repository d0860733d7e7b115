"""The accounts sync against the local test Dovecot and Postfix, each figure beside its baseline
measured in the same run:
- first sync of 10,000 messages of mixed sizes: messages per second, against mbsync (isync)
  fetching the same account into a Maildir of its own, without and with its per-message fsync
  (goal: at least 0.5 of mbsync's rate);
- a sync with nothing new of an account of 20 folders (goal: under 200 ms), against mbsync's;
- new mail submitted to Postfix until it is in the local copy, through IDLE (goal: under 5 s),
  against the time until Dovecot has stored it.
Ratios are printed last."""
import imaplib
import os
import random
import smtplib
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "demo" / "core" / "Code"))
sys.path.insert(0, str(ROOT / "tests"))

from quorax.accounts.connect import open_imap  # noqa: E402
from quorax.accounts.imapsync import AccountSync  # noqa: E402
from quorax.accounts.worker import AccountWorker  # noqa: E402
from mailservers import MailServers  # noqa: E402

MESSAGES = int(os.environ.get("PAVO_BENCH_MESSAGES", "10000"))
FOLDERS = 20
LATENCY_ROUNDS = 10
USERS = {"bulk": "bulk-pw", "folders": "folders-pw", "idle": "idle-pw", "sender": "sender-pw"}


def corpus(count):
    """Mixed sizes: mostly short notes, some longer letters, a few with an attachment."""
    rng = random.Random(19)
    for number in range(count):
        roll = rng.random()
        size = 1500 if roll < 0.7 else 20000 if roll < 0.95 else 150000
        body = "".join(rng.choice("abcdefghij klmnop\n") for _ in range(200))
        text = (body * (size // len(body) + 1))[:size]
        yield ("From: Sender %d <s%d@example.test>\r\nTo: bulk@example.test\r\nSubject: Message %d\r\n"
               "Message-ID: <bench%d@example.test>\r\n\r\n%s\r\n" % (number % 50, number % 50, number, number,
                                                                     text.replace("\n", "\r\n"))).encode()


def account(servers, user):
    return {"id": user, "name": user, "email": servers.dovecot.address(user), "imapHost": "localhost",
            "imapPort": servers.dovecot.imaps_port, "imapSecurity": "tls", "smtpHost": "localhost",
            "smtpPort": servers.postfix.submission_port, "smtpSecurity": "starttls", "user": user,
            "caFile": str(servers.ca.ca_cert)}


def ours(servers, user, folder):
    imap = open_imap(account(servers, user), USERS[user])
    try:
        started = time.monotonic()
        AccountSync(str(folder / "Maildir"), str(folder / "state")).run(imap)
        return time.monotonic() - started
    finally:
        imap.logout()


def mbsync(servers, user, folder, fsync=True):
    """mbsync's own default flushes every message to disk (FSync yes); Pavo's sync does not, so
    the run without it is the like-for-like baseline."""
    folder.mkdir(parents=True, exist_ok=True)
    config = folder / "mbsyncrc"
    config.write_text(
        ("" if fsync else "FSync no\n\n")
        + "IMAPAccount bench\nHost localhost\nPort %d\nUser %s\nPass %s\nSSLType IMAPS\nCertificateFile %s\n\n"
        "IMAPStore remote\nAccount bench\n\nMaildirStore local\nInbox %s\nSubFolders Maildir++\n\n"
        "Channel bench\nFar :remote:\nNear :local:\nPatterns *\nCreate Near\nSyncState *\n"
        % (servers.dovecot.imaps_port, user, USERS[user], servers.ca.ca_cert, folder / "Maildir"))
    started = time.monotonic()
    subprocess.run(["mbsync", "-q", "-c", str(config), "-a"], check=True, timeout=3600)
    return time.monotonic() - started


def count_files(root):
    return sum(len(names) for directory, _, names in os.walk(root) if os.path.basename(directory) in ("new", "cur"))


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
            batch = []
            for message in corpus(MESSAGES):
                batch.append(message)
                if len(batch) == 500:
                    servers.dovecot.deliver("bulk", batch)
                    batch = []
            if batch:
                servers.dovecot.deliver("bulk", batch)
            print("delivered %d messages in %.1f s" % (MESSAGES, time.monotonic() - started))

            mine = ours(servers, "bulk", work / "ours")
            flushed = mbsync(servers, "bulk", work / "mbsync")
            theirs = mbsync(servers, "bulk", work / "mbsync-nofsync", fsync=False)
            for name in ("ours", "mbsync", "mbsync-nofsync"):
                assert count_files(work / name / "Maildir") == MESSAGES, (name, count_files(work / name / "Maildir"))
            print("initial sync: Pavo %.0f messages/s (%.2f s), mbsync %.0f messages/s (%.2f s), "
                  "mbsync with FSync (its default) %.0f messages/s (%.2f s)"
                  % (MESSAGES / mine, mine, MESSAGES / theirs, theirs, MESSAGES / flushed, flushed))

            context = ssl.create_default_context(cafile=str(servers.ca.ca_cert))
            with imaplib.IMAP4_SSL("localhost", servers.dovecot.imaps_port, ssl_context=context) as imap:
                imap.login("folders", USERS["folders"])
                for number in range(FOLDERS - 5):
                    imap.create("Folder%02d" % number)
                    for item in range(20):
                        imap.append("Folder%02d" % number, None, None, b"Subject: %d\r\n\r\nx\r\n" % item)
            ours(servers, "folders", work / "ours-folders")
            mbsync(servers, "folders", work / "mbsync-folders", fsync=False)
            noop = statistics.median(ours(servers, "folders", work / "ours-folders") for _ in range(5))
            noop_mbsync = statistics.median(mbsync(servers, "folders", work / "mbsync-folders", fsync=False)
                                            for _ in range(5))
            print("no-op sync of %d folders: Pavo %.0f ms, mbsync %.0f ms (goal: under 200 ms)"
                  % (FOLDERS, noop * 1000, noop_mbsync * 1000))

            pushed, stored = latency(servers, work)
            print("new mail, submission to local copy over IDLE: %.0f ms (goal: under 5 s); "
                  "submission to Dovecot's copy: %.0f ms" % (pushed * 1000, stored * 1000))

            print("ratio initial sync rate Pavo/mbsync without FSync: %.2f (goal >= 0.5); "
                  "Pavo/mbsync with FSync: %.2f" % (theirs / mine, flushed / mine))
            print("ratio no-op sync Pavo/mbsync: %.2f" % (noop / noop_mbsync))
            print("ratio IDLE delivery Pavo/Dovecot's own store: %.2f" % (pushed / stored))


if __name__ == "__main__":
    main()
