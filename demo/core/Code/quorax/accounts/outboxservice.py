"""The Outbox of the accounts: a draft sent is put in its account's outbox at once and handed to
the account's worker only when the time to undo it has passed (a setting, 5 s unless changed);
what failed stays there with its reason until Retry, Edit (back to Drafts) or Delete."""
import os
import threading
import time

from ..errors import RequestError
from ..mail import drafts
from . import atomic

SETTINGS = "sending.json"
UNDO_SECONDS = 5
UNDO_LIMIT = 30


class OutboxRequests:
    def __init__(self, service):
        self.service = service
        self.path = os.path.join(service.settings.directory, SETTINGS)
        self.lock = threading.Lock()
        # (account id, record id): (timer, token, again, the record before the send was asked).
        self.pending = {}

    def handlers(self):
        return {
            "accounts.outbox": self.listing,
            "accounts.undoSend": self.undo,
            "accounts.retry": self.retry,
            "accounts.outboxEdit": self.edit,
            "accounts.outboxDelete": self.delete,
            "accounts.sendSettings": self.send_settings,
        }

    def close(self):
        with self.lock:
            pending, self.pending = self.pending, {}
        # Their records stay queued: they go at the next start.
        for timer, *_ in pending.values():
            timer.cancel()

    # The setting.
    def undo_seconds(self):
        stored = atomic.read_json(self.path, {})
        value = stored.get("undoSeconds") if isinstance(stored, dict) else None
        if isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= UNDO_LIMIT:
            return value
        return UNDO_SECONDS

    def send_settings(self, request):
        if "undoSeconds" in request:
            value = request["undoSeconds"]
            if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= UNDO_LIMIT:
                raise RequestError("undoSeconds must be a whole number of seconds from 0 to %d." % UNDO_LIMIT)
            try:
                os.makedirs(os.path.dirname(self.path), exist_ok=True)
                atomic.write_json(self.path, {"undoSeconds": value})
            except OSError as error:
                raise RequestError("The setting cannot be saved: %s." % (error.strerror or error)) from None
        return {"undoSeconds": self.undo_seconds()}

    # Sending a draft.
    def queue(self, worker, draft_path, fields, again):
        """Puts the draft in the outbox, to be handed to the worker once the time to undo it
        has passed; the answer of accounts.send."""
        record_id = os.path.basename(draft_path).split(":", 1)[0]
        account_id = worker.account["id"]
        try:
            shown = drafts.read_draft(draft_path)
        except OSError as error:
            raise RequestError("The draft cannot be read: %s." % (error.strerror or error)) from None
        delay = self.undo_seconds()
        now = time.time()
        with worker.outbox.lock:
            if worker.current == record_id:
                raise RequestError("This message is being sent now.")
            with self.lock:
                waiting = self.pending.pop((account_id, record_id), None)
            if waiting is not None:
                waiting[0].cancel()
            before = waiting[3] if waiting is not None else worker.outbox.get(record_id)
            # A send that may have reached the server, or did, is not made again unless asked.
            doubt = before is not None and before.get("stage") in ("data", "sent") and not again
            record = {name: value for name, value in (before or {}).items()
                      if name in ("messageId", "stage", "doubt", "created")} if doubt else {
                "messageId": (before or {}).get("messageId", ""), "stage": "queued",
                "created": (before or {}).get("created", now)}
            record.update(draft=record_id, fields=fields, queuedAt=now, sendAt=now + delay,
                          subject=shown.get("subject", "")[:200],
                          to=", ".join(filter(None, (shown.get("to", ""), shown.get("cc", ""))))[:300])
            worker.outbox.write(record_id, record)
            token = next(self.service.tokens)
            timer = threading.Timer(delay, self._hand, (account_id, record_id))
            timer.daemon = True
            with self.lock:
                self.pending[(account_id, record_id)] = (timer, token, again, before)
            timer.start()
        answer = {"token": token, "id": record_id, "sendAt": now + delay, "undoSeconds": delay}
        if worker.password is None:
            answer["needs"] = "signin" if worker.account.get("auth") == "oauth2" else "password"
        return answer

    def _hand(self, account_id, record_id):
        with self.lock:
            waiting = self.pending.pop((account_id, record_id), None)
        worker = self.service.workers.get(account_id)
        if waiting is not None and worker is not None:
            worker.send(waiting[1], {"outbox": record_id, "again": waiting[2]})

    # The Outbox's requests.
    def _record(self, request):
        worker = self.service._worker(request)
        record_id = request.get("id")
        if not isinstance(record_id, str) or not record_id:
            raise RequestError("id must name a message of the Outbox.")
        record = worker.outbox.get(record_id)
        if record is None:
            raise RequestError("The message is no longer in the Outbox.")
        if worker.current == record_id:
            raise RequestError("The message is being sent now.")
        return worker, record_id, record

    def _cancel(self, account_id, record_id):
        with self.lock:
            waiting = self.pending.pop((account_id, record_id), None)
        if waiting is not None:
            waiting[0].cancel()
        return waiting

    def _draft(self, worker, record):
        path = worker._draft_path(record["draft"]) if record.get("draft") else None
        if path is None:
            return None
        try:
            return dict(drafts.read_draft(path), draft=record["draft"], maildir=worker.root)
        except OSError:
            return None

    def undo(self, request):
        """Takes a message back before it is handed over: its draft opens again as it was."""
        worker = self.service._worker(request)
        record_id = request.get("id")
        with worker.outbox.lock:
            waiting = self._cancel(worker.account["id"], record_id) if isinstance(record_id, str) else None
            if waiting is None:
                raise RequestError("It is too late to undo: the message is being sent.")
            before = waiting[3]
            if before is not None:
                worker.outbox.write(record_id, before)
            else:
                worker.outbox.remove(record_id)
            record = worker.outbox.get(record_id) or {"draft": record_id}
        self.service.push("accounts.sent", {"account": worker.account["id"], "token": waiting[1], "ok": False,
                                            "kind": "undone", "id": record_id, "error": "Sending was undone."})
        return {"undone": record_id, "composer": self._draft(worker, record)}

    def retry(self, request):
        """Sends a message of the Outbox now: one that failed, or one still waiting; "again"
        true sends one that may have been sent."""
        with self.service._worker(request).outbox.lock:
            worker, record_id, record = self._record(request)
            waiting = self._cancel(worker.account["id"], record_id)
            again = request.get("again") is True or bool(waiting and waiting[2])
            if record.get("stage") == "failed":
                record = {name: value for name, value in record.items() if name not in ("error", "kind")}
                worker.outbox.write(record_id, dict(record, stage="queued", queuedAt=time.time()))
            token = waiting[1] if waiting else next(self.service.tokens)
        worker.send(token, {"outbox": record_id, "again": again})
        answer = {"token": token, "id": record_id}
        if worker.password is None:
            answer["needs"] = "signin" if worker.account.get("auth") == "oauth2" else "password"
        return answer

    def _take_out(self, request):
        with self.service._worker(request).outbox.lock:
            worker, record_id, record = self._record(request)
            if record.get("stage") == "sent":
                raise RequestError("The message was sent; its copy is being stored in Sent.")
            self._cancel(worker.account["id"], record_id)
            worker.outbox.remove(record_id)
        return worker, record_id, record

    def edit(self, request):
        """Takes the message out of the Outbox; its draft stays in Drafts and opens again."""
        worker, record_id, record = self._take_out(request)
        return {"removed": record_id, "composer": self._draft(worker, record)}

    def delete(self, request):
        """Takes the message out of the Outbox and removes its draft (through the journal, so
        the sync removes it on the server too)."""
        worker, record_id, record = self._take_out(request)
        path = worker._draft_path(record["draft"]) if record.get("draft") else None
        if path is not None:
            try:
                with worker.journal.expunge(drafts.FOLDER, [path]):
                    os.unlink(path)
            except OSError as error:
                raise RequestError("The message is out of the Outbox, but its draft could not be removed: %s."
                                   % (error.strerror or error)) from None
        return {"removed": record_id}

    def listing(self, request):
        """Every account's outbox, oldest first, each message with the state the person sees."""
        self.service.start_all()
        messages = []
        now = time.time()
        with self.lock:
            pending = set(self.pending)
        for account_id, worker in list(self.service.workers.items()):
            for record in worker.outbox.records():
                messages.append(self._shown(account_id, worker, record, (account_id, record["id"]) in pending, now))
        messages.sort(key=lambda row: row["created"])
        return {"messages": messages, "undoSeconds": self.undo_seconds()}

    @staticmethod
    def _shown(account_id, worker, record, pending, now):
        stage = record.get("stage")
        if worker.current == record["id"] and stage in ("ready", "data"):
            state, reason = "sending", ""
        elif stage == "data":
            state, reason = "maybeSent", record.get("doubt") or "the last try ended before the server said " \
                "whether it took it."
        elif stage == "failed":
            state, reason = "failed", record.get("error", "")
        elif stage == "sent":
            state, reason = "filing", ""
        elif worker.password is None:
            state, reason = "waiting", "needs the password" if worker.account.get("auth") != "oauth2" \
                else "needs signing in"
        else:
            state, reason = "waiting", ""
        shown = {"account": account_id, "id": record["id"], "subject": record.get("subject", ""),
                 "to": record.get("to", ""), "state": state, "reason": reason, "kind": record.get("kind", ""),
                 "created": record.get("created", 0), "messageId": record.get("messageId", ""),
                 "draft": record.get("draft", "")}
        if pending:
            shown["sendAt"] = record.get("sendAt", now)
        return shown
