"""One thread per account: sync, then wait for news (IDLE where the server offers it, else a
poll every minute), sync again; sending goes through the same thread. Whatever fails is said
to the UI through report(); the thread keeps going and tries again later, never spins."""
import email
import imaplib
import os
import queue
import select
import smtplib
import socket
import threading
import time

from ..mail import drafts, maildir
from ..mail.watch import DirectoryWatch, maildir_paths

from . import folderops, idle, replay
from .compose import build, from_draft
from .connect import AccountError, reply_text, explain, open_imap, open_smtp
from .imapsync import AccountSync, Refused, SyncError, _check, list_folders, quote
from .journal import Journal
from .localstore import LocalError, LocalFolder, remove_leftovers
from .outbox import Outbox

# Files older than this program's start in a tmp/ or a state folder were left by an earlier run.
STARTED = time.time()
POLL_SECONDS = 60
# Servers end an IDLE after 30 minutes; it is renewed well before.
IDLE_SECONDS = 9 * 60
# An IDLE is begun again this often all the same: a server that was busy or stopped while mail
# came may leave it unannounced until it looks again by itself (Dovecot: every 30 s), but it
# names it when the next IDLE begins. The first IDLE after a sync lasts LOCAL_CHECK_SECONDS:
# mail stored while it began is the likeliest to go unannounced.
IDLE_RENEW_SECONDS = 10
# While idling, local changes (a message read or moved) wake the thread through a watch of the
# Maildir; without one they are looked for this often.
LOCAL_CHECK_SECONDS = 2
RETRY_SECONDS = (5, 15, 60)
# A server that sends nothing for this long while an answer is awaited is said to be waited for.
WAIT_SECONDS = 10
# A message is handed to the SMTP server in pieces of this size, each one told as progress.
PROGRESS_BYTES = 256 * 1024


def _shown_recipients(head):
    """To and Cc of a message, as the Outbox shows them (Bcc addresses are in no header)."""
    return ", ".join(str(head.get(name, "")) for name in ("To", "Cc") if head.get(name))[:300]


class AccountWorker:
    """report(kind, fields) tells the UI: "status" {state, text}, "progress" {folder, done,
    total}, "new" {folders: {name: count}}, "sent" {token, ok, error}, "outboxChanged" {} (a record
    changed), "sending" {id, done, total} (bytes of the message handed to the server)."""

    def __init__(self, account, root, state_directory, report):
        self.account = account
        self.root = root
        self.state_directory = state_directory
        self.report = report
        self.password = None
        self.sends = queue.Queue()
        self.folder_ops = queue.Queue()
        self.stopped = threading.Event()
        self.wake_reader, self.wake_writer = socket.socketpair()
        self.wake_reader.setblocking(False)
        self.watch = DirectoryWatch()
        self.imap = None
        self.refused = Refused()
        self.lock = threading.Lock()
        self.journal = Journal(state_directory, wake=self.wake)
        self.outbox = Outbox(state_directory, changed=lambda: report("outboxChanged", {}))
        # The outbox record being sent now, if any: the Core changes no record while it is.
        self.current = None
        self.recovered = False
        # Since when a read from the IMAP server has been waiting (None: not waiting), and
        # the status shown before "waiting", to show again once the server answers.
        self.reading_since = None
        self.reading = threading.Event()
        self.waiting = False
        self.shown = ("starting", "")
        self.thread = threading.Thread(target=self._run, name="account-" + account["id"])
        self.thread.start()
        threading.Thread(target=self._watch, name="account-watch-" + account["id"], daemon=True).start()

    # From the Core's main thread.
    def wake(self):
        try:
            self.wake_writer.send(b"w")
        except OSError:
            pass

    def set_password(self, password):
        self.password = password
        self.wake()

    def send(self, token, fields):
        self.sends.put((token, fields))
        self.wake()

    def folder_op(self, *op):
        """Makes, renames or deletes a folder on the server and here (folderops.apply) on this
        account's thread; the outcome comes as report("folder", ...)."""
        self.folder_ops.put(op)
        self.wake()

    @staticmethod
    def valid_name(part):
        return folderops.valid_name(part)

    def stop(self, limit=5):
        """Ends the thread: a fetch stops between messages, a wait at once (its socket is shut)."""
        self.stopped.set()
        self.reading.set()
        self.wake()
        with self.lock:
            imap = self.imap
        if imap is not None:
            try:
                imap.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.thread.join(limit)
        self.wake_reader.close()
        self.wake_writer.close()
        if not self.thread.is_alive():
            self.watch.close()

    # On the account's thread.
    def _drain_wake(self):
        try:
            while self.wake_reader.recv(64):
                pass
        except (BlockingIOError, OSError):
            pass

    def _sleep(self, seconds):
        if not self.stopped.is_set():
            select.select(self._wakes(), [], [], seconds)
        self._drain_wake()

    def _status(self, state, text):
        if state != "waiting":
            self.shown = (state, text)
            self.waiting = False
        self.report("status", {"state": state, "text": text})

    def _watch(self):
        """Says so when the server has sent nothing for WAIT_SECONDS while an answer is due; while
        no read is waiting (idling, or offline) it sleeps."""
        while not self.stopped.is_set():
            self.reading.wait()
            if self.stopped.wait(min(1.0, WAIT_SECONDS / 4)):
                return
            since = self.reading_since
            if since is not None and not self.waiting and time.monotonic() - since >= WAIT_SECONDS:
                self.waiting = True
                self.report("status", {"state": "waiting", "text": "Waiting for the server %s… (nothing received "
                                       "for %d s)" % (self.account["imapHost"], WAIT_SECONDS)})

    def _timed(self, imap):
        """Notes when each read from the server's socket starts and ends."""
        receive = imap.sock.recv_into

        def recv_into(buffer, *arguments):
            self.reading_since = time.monotonic()
            self.reading.set()
            try:
                return receive(buffer, *arguments)
            finally:
                self.reading_since = None
                self.reading.clear()
                if self.waiting:
                    self._status(*self.shown)
        try:
            imap.sock.recv_into = recv_into
        except AttributeError:
            pass

    def _clean_leftovers(self):
        """Partial copies in the folders' tmp/ and temporaries of the state, from a run that
        ended while writing them."""
        removed = 0
        try:
            names = [name for name in os.listdir(self.root) if name.startswith(".") and name not in (".", "..")]
        except OSError:
            names = []
        for folder in [self.root] + [os.path.join(self.root, name) for name in names]:
            removed += remove_leftovers(os.path.join(folder, "tmp"), STARTED)
        for folder in (self.state_directory, self.journal.directory, self.outbox.directory):
            removed += remove_leftovers(folder, STARTED, temporaries_only=True)
        if removed:
            print("Account %s: %d files left by an earlier run removed." % (self.account["id"], removed))

    def _run(self):
        self._clean_leftovers()
        failures = 0
        refused = False
        while not self.stopped.is_set():
            if self.password is None:
                text = ("Signing in is needed to connect." if self.account.get("auth") == "oauth2"
                        else "The password is needed to connect.")
                # A send taken just before the password was refused: the page asks and sends again.
                self._fail_sends(text, "locked")
                if not refused:
                    self._status("locked", text)
                self._sleep(None)
                continue
            refused = False
            try:
                self._session()
                failures = 0
            except AccountError as error:
                self._fail_sends(str(error), error.kind)
                self._status("offline" if error.retry else error.kind, str(error))
                if not error.retry:
                    # Waits for the person: a new password, or new settings (a new worker).
                    if error.kind in ("password", "signin"):
                        self.password, refused = None, True
                    else:
                        self._sleep(None)
                    continue
                failures += 1
            except (SyncError, idle.IdleError, imaplib.IMAP4.error, OSError, ValueError) as error:
                if self.stopped.is_set():
                    break
                failures += 1
                failure = explain(error, "IMAP", self.account["imapHost"], self.account["imapPort"])
                print("Account %s: sync stopped: %s" % (self.account["id"], failure))
                self._status("disk" if failure.kind == "disk" else "offline",
                             "Sync stopped: %s It is tried again shortly." % failure)
            finally:
                with self.lock:
                    imap, self.imap = self.imap, None
                if imap is not None:
                    try:
                        imap.shutdown()
                    except OSError:
                        pass
            if not self.stopped.is_set():
                self._sleep(RETRY_SECONDS[min(failures, len(RETRY_SECONDS)) - 1] if failures else 0)

    def _session(self):
        self._status("connecting", "Connecting to %s…" % self.account["imapHost"])
        imap = open_imap(self.account, self.password)
        self._timed(imap)
        with self.lock:
            self.imap = imap
        if self.stopped.is_set():
            return
        sync = AccountSync(self.root, self.state_directory, self._progress, self.stopped.is_set, self.journal,
                           self.refused)
        if not self.recovered:
            self._recover_sends(imap)
            self.recovered = True
        can_idle = "IDLE" in imap.capabilities
        while not self.stopped.is_set():
            self._send_waiting(imap)
            self._folder_ops_waiting(imap, sync)
            started = time.monotonic()
            # Taken before: a change made while the sync runs brings another sync.
            stamps = self._local_stamps()
            fetched = sync.run(imap)
            print("Account %s synced in %.3f s, %d new."
                  % (self.account["id"], time.monotonic() - started, sum(fetched.values())))
            if fetched:
                self.report("new", {"folders": fetched})
            if sync.problems:
                self._status("disk", "Not synced: " + " ".join(
                    "%s: %s" % (name, text) for name, text in sorted(sync.problems.items())))
            elif self.refused.sentences:
                self._status("ready", "Up to date, but %s." % "; ".join(self.refused.sentences))
            else:
                self._status("ready", "Up to date.")
            if self.stopped.is_set() or not self.sends.empty() or not self.folder_ops.empty():
                continue
            if can_idle:
                exists = _check(imap.select("INBOX"), "SELECT INBOX")
                # Mail that came after the sync looked is counted by SELECT, not announced in IDLE.
                if exists and exists[0] != str(sync.held.get("INBOX", -1)).encode():
                    continue
                # What changed while the sync ran, before the watch can tell.
                if self._local_stamps() != stamps:
                    continue
                deadline = time.monotonic() + IDLE_SECONDS
                limit = min(self._check_within(deadline), LOCAL_CHECK_SECONDS)
                while not self.stopped.is_set() and time.monotonic() < deadline:
                    if idle.wait(imap, self._wakes(), limit):
                        break
                    limit = min(self._check_within(deadline), IDLE_RENEW_SECONDS)
                    if self._woken() or self._local_stamps() != stamps:
                        break
            else:
                if self._local_stamps() != stamps:
                    continue
                deadline = time.monotonic() + POLL_SECONDS
                while not self.stopped.is_set() and time.monotonic() < deadline:
                    self._sleep(self._check_within(deadline))
                    if self._local_stamps() != stamps or not self.sends.empty():
                        break
                _check(imap.noop(), "NOOP")

    def _wakes(self):
        """What ends a wait early: the wake socket, and the Maildir's watch where there is one."""
        return [self.wake_reader] + ([self.watch] if self.watch.fileno() is not None else [])

    def _check_within(self, deadline):
        """The seconds a wait may last: to the deadline when changes wake it, else the local
        check's (as while a draft's upload is held: the hold ends with no change on disk)."""
        left = max(0.0, deadline - time.monotonic())
        if self.watch.fileno() is None or drafts.held_uploads():
            return min(left, LOCAL_CHECK_SECONDS)
        return left

    def _woken(self):
        readable = select.select([self.wake_reader], [], [], 0)[0]
        self._drain_wake()
        return bool(readable)

    def _local_stamps(self):
        """The times of every folder's new/ and cur/: a change the person made (a message read,
        moved, deleted) changes one. Only the Maildir's own listing is read, no message folder.
        While a draft is being written (its upload held) its saves do not count; the hold's end
        does. The watch's news so far is read, and a folder it does not watch yet (one the sync
        made) is watched from now on."""
        self.watch.changed()
        self.watch.add(maildir_paths(self.root))
        held = drafts.held_uploads()
        try:
            with os.scandir(self.root) as entries:
                folders = [entry.path for entry in entries if entry.name.startswith(".") and entry.is_dir()
                           and not (held and entry.name == "." + drafts.FOLDER)]
        except OSError:
            folders = []
        return sorted((folder, maildir.directory_stamps(folder)) for folder in [self.root] + folders), held

    def _progress(self, folder, done, total):
        self.report("progress", {"folder": folder, "done": done, "total": total})

    def _fail_sends(self, text, kind):
        """Ends the sends waiting with why they cannot go; a message of the Outbox that waits
        only for the password stays waiting (the page asks for it), any other stays there as
        failed, for Retry."""
        kept = []
        while True:
            try:
                token, fields = self.sends.get_nowait()
            except queue.Empty:
                break
            record_id = fields.get("outbox")
            if record_id and kind == "locked":
                kept.append((token, fields))
                continue
            if record_id:
                self._failed(record_id, text, kind)
            self.report("sent", {"token": token, "ok": False, "error": text, "kind": kind, "id": record_id})
        for waiting in kept:
            self.sends.put(waiting)

    def _failed(self, record_id, text, kind):
        try:
            self.outbox.stage(record_id, "failed", error=text, kind=kind)
        except LocalError as error:
            print("Account %s: %s" % (self.account["id"], error))

    def _folder_ops_waiting(self, imap, sync):
        while True:
            try:
                op = self.folder_ops.get_nowait()
            except queue.Empty:
                return
            try:
                folderops.apply(imap, sync, self.root, op)
            except (folderops.FolderError, OSError) as error:
                if isinstance(error, OSError) and not isinstance(error, FileExistsError):
                    self.folder_ops.put(op)
                    raise
                self.report("folder", {"op": op[0], "folder": op[1], "ok": False, "error": str(error)})
                continue
            self.report("folder", {"op": op[0], "folder": op[-1] if op[0] == "rename" else op[1], "ok": True,
                                   "error": ""})

    def _send_waiting(self, imap):
        while True:
            try:
                token, fields = self.sends.get_nowait()
            except queue.Empty:
                return
            self._send(imap, token, fields)

    def _send(self, imap, token, fields):
        """Sends what was asked: a message of the Outbox (fields {"outbox": its id, "again"}),
        rebuilt from its draft with the fields kept in its record, or the draft or fields given."""
        record_id = fields.get("outbox")
        if not record_id:
            self._send_one(imap, token, fields)
            return
        with self.outbox.lock:
            record = self.outbox.get(record_id)
            if record is None or record.get("stage") == "failed":
                # Undone, deleted or taken back to Drafts meanwhile: nothing is sent.
                self.report("sent", {"token": token, "ok": False, "kind": "removed", "id": record_id,
                                     "error": "The message is no longer in the Outbox."})
                return
            self.current = record_id
            if record.get("stage") == "queued":
                self.outbox.write(record_id, dict(record, stage="ready"))
        try:
            asked = dict(record.get("fields") or {}, again=fields.get("again") is True, outbox=record_id)
            if record.get("draft"):
                asked["draft"] = self._draft_path(record["draft"])
                if asked["draft"] is None:
                    self._failed(record_id, "Its draft is gone from Drafts.", "draft")
                    self.report("sent", {"token": token, "ok": False, "kind": "draft", "id": record_id,
                                         "error": "Its draft is gone from Drafts."})
                    return
            else:
                asked["data"] = self.outbox.data(record_id)
                asked["recipients"] = record.get("recipients") or []
            self._send_one(imap, token, asked)
        finally:
            self.current = None
            self.outbox.changed()

    def _send_one(self, imap, token, fields):
        """Sends once: the Message-ID is fixed before the first try (a draft's send keeps it
        over every try), the outbox record is written before the server is given the message,
        and an ambiguous end (the connection lost after the message was handed over) is never
        followed by a send of its own: the account's Sent is searched for the Message-ID, and
        else the person is told the message may have been sent, and sends it again only by
        asking (fields "again")."""
        draft = fields.get("draft")
        base = os.path.basename(draft).split(":", 1)[0] if draft else ""
        record_id = fields.get("outbox") or Outbox.id_for(base)
        record = self.outbox.get(record_id) if base or fields.get("outbox") else None
        if record is not None and record.get("stage") == "sent":
            self._file_sent(imap, record, self.outbox.data(record_id), token)
            return
        if record is not None and record.get("stage") == "data" and not fields.get("again"):
            self._settle(imap, record, token)
            return
        try:
            if fields.get("data") is not None:
                data, addresses = fields["data"], list(fields.get("recipients") or [])
                if not addresses:
                    raise ValueError("The message has no recipient.")
            else:
                if draft:
                    with open(draft, "rb") as file:
                        message, addresses = from_draft(self.account, file.read(), fields)
                else:
                    message, addresses = build(self.account, fields)
                if record is not None and record["messageId"]:
                    del message["Message-ID"]
                    message["Message-ID"] = record["messageId"]
                data = message.as_bytes()
        except (OSError, ValueError) as error:
            text = ("The draft cannot be read: %s." % (error.strerror or error) if isinstance(error, OSError)
                    else str(error))
            if record is not None:
                self._failed(record_id, text, "message")
            self.report("sent", {"token": token, "ok": False, "error": text, "kind": "message", "id": record_id})
            return
        head = email.message_from_bytes(data.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n")
        kept = {name: value for name, value in (record or {}).items() if name in ("fields", "created")}
        record = dict(kept, messageId=str(head.get("Message-ID", "")), draft=base, stage="ready",
                      subject=str(head.get("Subject", ""))[:200], to=_shown_recipients(head),
                      recipients=addresses)
        try:
            self.outbox.write(record_id, record, data)
        except LocalError as error:
            self.report("sent", {"token": token, "ok": False, "error": str(error), "kind": "disk"})
            return
        handed = {"over": False}
        refused = {}
        try:
            smtp = open_smtp(self.account, self.password)
            try:
                self.outbox.stage(record_id, "data")
                send = smtp.send

                def sending(chunk):
                    send(chunk)
                    # The message's end went out: from here on the server may have it.
                    if isinstance(chunk, bytes) and chunk.endswith(b"\r\n.\r\n"):
                        handed["over"] = True
                smtp.send = self._progressing(record_id, sending, len(data))
                refused = smtp.sendmail(self.account["email"], addresses, data)
            finally:
                try:
                    smtp.quit()
                except (OSError, smtplib.SMTPException):
                    pass
        except Exception as error:
            failure = explain(error, "SMTP", self.account["smtpHost"], self.account["smtpPort"])
            if handed["over"] and not isinstance(error, smtplib.SMTPResponseException):
                self.outbox.stage(record_id, "data")
                print("Account %s: the end of a send is unknown: %s" % (self.account["id"], failure))
                self._settle(imap, dict(record, id=record_id, stage="data"), token, str(failure))
                return
            self._failed(record_id, str(failure), failure.kind)
            self.report("sent", {"token": token, "ok": False, "error": str(failure), "kind": failure.kind,
                                 "id": record_id})
            return
        self.outbox.stage(record_id, "sent")
        # The server took it for the others: sending it again would give them a second copy.
        note = ("It was not delivered to %s." % "; ".join(
            "%s (%s)" % (address, reply_text(reply)) for address, reply in sorted(refused.items()))) if refused else ""
        self._file_sent(imap, dict(record, id=record_id), data, token, note=note)

    def _progressing(self, record_id, send, total):
        """send, in pieces: each piece handed over is told as "sending" progress."""
        def sending(chunk):
            if not isinstance(chunk, bytes) or len(chunk) <= PROGRESS_BYTES:
                send(chunk)
                return
            # The message's end stays whole in the last piece, where it is looked for.
            starts = list(range(0, len(chunk), PROGRESS_BYTES))
            if len(chunk) - starts[-1] < 16:
                starts.pop()
            for at, start in enumerate(starts):
                end = starts[at + 1] if at + 1 < len(starts) else len(chunk)
                send(chunk[start:end])
                self.report("sending", {"id": record_id, "done": min(total, end), "total": total})
        return sending

    def _sent_folder(self, imap):
        try:
            return next((folder for folder in list_folders(imap) if folder.special == "Sent"), None)
        except (SyncError, imaplib.IMAP4.error, OSError):
            return None

    def _in_sent(self, imap, message_id):
        """Whether the account's Sent holds the Message-ID (our copy, or the server's own)."""
        sent = self._sent_folder(imap)
        try:
            _check(imap.select(quote(sent.name if sent else "Sent"), readonly=True), "SELECT Sent")
            return bool(replay.search_id(imap, message_id))
        except (SyncError, imaplib.IMAP4.error, OSError):
            return False

    def _settle(self, imap, record, token, reason=""):
        """A send whose end is unknown: found in Sent it was sent; else the person decides."""
        if self._in_sent(imap, record["messageId"]):
            data = self.outbox.data(record["id"])
            self.outbox.stage(record["id"], "sent")
            self._file_sent(imap, record, data, token, already=True)
            return
        self.outbox.stage(record["id"], "data", doubt=reason or "the last try ended before the server said "
                          "whether it took it.")
        self.report("sent", {"token": token, "ok": False, "maybeSent": True, "messageId": record["messageId"],
                             "draft": record.get("draft", ""), "id": record["id"],
                             "error": "The message may have been sent: %s It is not sent again on its own; "
                                      "look at the recipient's or the server's copy, and send it again only if "
                                      "it did not arrive." % (reason or "the last try ended before the server "
                                                              "said whether it took it.")})

    def _file_sent(self, imap, record, data, token, already=False, note=""):
        """After the server took the message: its copy in Sent (on the server, else kept here
        to be stored by a later sync), then the draft goes, only once a copy exists."""
        copy = already
        if not copy and data is not None:
            try:
                sent = self._sent_folder(imap)
                name = sent.name if sent else "Sent"
                if sent is None:
                    imap.create(quote(name))
                _check(imap.append(quote(name), "(\\Seen)", imaplib.Time2Internaldate(time.time()), data), "APPEND")
                copy = True
            except (SyncError, imaplib.IMAP4.error, OSError) as error:
                try:
                    relative = sent.relative if sent else ".Sent"
                    folder = LocalFolder(self.root, relative)
                    folder.create()
                    folder.put("%d.M%dP%d.sent" % (time.time(), time.time_ns() % 1000000, os.getpid()), data, "S")
                    copy = True
                    note = " ".join(filter(None, (note, "The message was sent; its copy could not be stored in Sent "
                                                  "on the server (%s), so it is kept in Sent here and stored "
                                                  "there later." % error)))
                except OSError as local_error:
                    note = ("The message was sent, but no copy of it could be kept in Sent: %s. Its draft is "
                            "kept." % local_error)
        draft = record.get("draft")
        if draft and copy:
            path = self._draft_path(draft)
            if path is not None:
                try:
                    with self.journal.expunge(drafts.FOLDER, [path]):
                        os.unlink(path)
                    drafts.release_upload(draft)
                except OSError as error:
                    note = note or "The message was sent, but its draft could not be removed: %s." % (
                        error.strerror or error)
        if copy:
            try:
                self.outbox.remove(record["id"])
            except LocalError as error:
                print("Account %s: %s" % (self.account["id"], error))
        self.report("sent", {"token": token, "ok": True, "error": note, "messageId": record["messageId"],
                             "id": record["id"], "subject": record.get("subject", "")})

    def _draft_path(self, base):
        """The file of one of this account's drafts, or None (also for a name that is no draft's)."""
        try:
            return drafts.draft_path(self.root, base)
        except drafts.DraftError:
            return None

    def _recover_sends(self, imap):
        """Sends a program that ended left: one not handed over was not sent, and goes now; one
        the server took is filed; one whose end is unknown is settled as above; one that failed
        waits for Retry."""
        try:
            records = self.outbox.records()
        except LocalError as error:
            print("Account %s: %s" % (self.account["id"], error))
            return
        for record in records:
            stage = record.get("stage")
            if stage in ("queued", "ready") and record.get("queuedAt", 0) < STARTED:
                # Never handed over: it goes now (the time to undo it ended with the program).
                self.sends.put((None, {"outbox": record["id"]}))
            elif stage == "sent":
                self._file_sent(imap, record, self.outbox.data(record["id"]), None)
            elif stage == "data":
                self._settle(imap, record, None)
