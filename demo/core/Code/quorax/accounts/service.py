"""The accounts.* requests of the demo UI (PROTOCOL.md): account settings, passwords handed over
for the Core's memory only, the sync workers, sending, and moving messages of an account's
Maildir, which the sync then does on the server."""
import itertools
import os
import queue
import threading

from ..errors import RequestError
from ..mail import drafts

from .. import private
from . import discover, settings, setup
from .oauthservice import OAuthRequests
from .outboxservice import OutboxRequests
from .settings import AccountSettings, SettingsError
from .worker import AccountWorker


class AccountsService:
    """open_mailbox(account): shows the account's Maildir (None: the Core's first) in the client,
    its changes written to the account's journal, and returns its state; push(name, result) as
    the mail service's; search_index, when given, is told of every account's Maildir; mailboxes:
    the services of the mailboxes opened so far (for counts), or None."""

    def __init__(self, data_directory, push, open_mailbox, search_index=None, mailboxes=None):
        self.data_directory = data_directory
        self.settings = AccountSettings(data_directory)
        self.search_index = search_index
        for account in self.settings.accounts:
            self._watch(account)
        self.push = push
        self.open_mailbox = open_mailbox
        self.workers = {}
        self.status = {}
        self.tokens = itertools.count(1)
        self.opened = None
        self.oauth = OAuthRequests(self)
        self.mailboxes = mailboxes
        self.outbox = OutboxRequests(self)

    def handlers(self):
        return {
            "accounts.list": self.list,
            "accounts.save": self.save,
            "accounts.remove": self.remove,
            "accounts.unlock": self.unlock,
            "accounts.sync": self.sync,
            "accounts.open": self.open,
            "accounts.send": self.send,
            "accounts.check": self.check,
            "accounts.discover": self.discover,
            **self.oauth.handlers(),
            **self.outbox.handlers(),
        }

    # Workers.
    def _report(self, account_id):
        def report(kind, fields):
            if kind == "status":
                self.status[account_id] = fields
            self.push("accounts." + kind, dict(fields, account=account_id))
        return report

    def _watch(self, account):
        if self.search_index is not None:
            self.search_index.watch(self.settings.maildir(account["id"]), account.get("name") or account["id"])

    def _start(self, account):
        folder = self.settings.folder(account["id"])
        root = os.path.join(folder, "Maildir")
        for subdir in ("tmp", "new", "cur"):
            private.makedirs(os.path.join(root, subdir))
        self._watch(account)
        self.workers[account["id"]] = AccountWorker(account, root, os.path.join(folder, "state"),
                                                    self._report(account["id"]))

    def start_all(self):
        for account in self.settings.accounts:
            if account["id"] not in self.workers:
                self._start(account)

    def close(self):
        self.oauth.close()
        self.outbox.close()
        for worker in self.workers.values():
            worker.stop()
        self.workers.clear()

    def journal_of(self, root):
        """The journal of the account whose Maildir is root, or None."""
        return next((worker.journal for worker in self.workers.values()
                     if os.path.abspath(worker.root) == os.path.abspath(root)), None)

    def worker_of(self, account_id):
        self.start_all()
        return self.workers.get(account_id)

    def _worker(self, request):
        account_id = request.get("account")
        worker = self.workers.get(account_id) if isinstance(account_id, str) else None
        if worker is None:
            raise RequestError("There is no such account.")
        return worker

    # Requests.
    def list(self, request):
        self.start_all()
        return {"accounts": [dict(account, status=self.status.get(account["id"], {"state": "starting", "text": ""}),
                                  maildir=self.settings.maildir(account["id"]), **self._counts(account["id"]))
                             for account in self.settings.accounts],
                "open": self.opened}

    def _counts(self, account_id):
        if self.mailboxes is None:
            return {}
        total, unread = self.mailboxes.counts(account_id)
        return {"total": total, "unread": unread}

    def save(self, request):
        account_id = request.get("id") or None
        existing = self.settings.find(account_id) if account_id is not None else None
        if account_id is not None and existing is None:
            raise RequestError("There is no such account.")
        # A form that knows nothing of signing in keeps an account's way of logging in; one that
        # knows nothing of identities or trusted certificates keeps the account's.
        if existing is not None and "auth" not in request:
            request = dict(request, auth=existing.get("auth", "password"), provider=existing.get("provider", ""))
        if existing is not None:
            request = dict({name: existing[name] for name in settings.KEPT_FIELDS if name in existing}, **request)
        try:
            account = settings.validated(request, account_id)
        except SettingsError as error:
            raise RequestError(str(error)) from None
        if account["auth"] == "oauth2":
            self.oauth.known(account["provider"])
        try:
            self.settings.save(account)
        except OSError as error:
            raise RequestError("The account cannot be saved: %s." % (error.strerror or error)) from None
        old = self.workers.pop(account["id"], None)
        same_login = old is not None and (old.account.get("auth", "password"), old.account.get("provider", "")) \
            == (account["auth"], account["provider"])
        password = old.password if same_login else None
        if self.mailboxes is not None:
            self.mailboxes.forget(account["id"])
        if old is not None:
            old.stop()
        self._start(account)
        worker = self.workers[account["id"]]
        if password is not None and not request.get("passwordChanged"):
            worker.set_password(password)
        if old is not None:
            # Messages waiting to go were asked for with the old settings: they go with the new.
            for token, fields in self._waiting_sends(old):
                worker.send(token, fields)
        return {"account": account}

    @staticmethod
    def _waiting_sends(worker):
        waiting = []
        while True:
            try:
                waiting.append(worker.sends.get_nowait())
            except queue.Empty:
                return waiting

    def check(self, request):
        """Checks the login of the settings given (or of an account, by "account") on both
        servers, with "password" (or, for an account, the one the Core has), before the page saves
        them; the outcome comes as the push accounts.checked with the token."""
        if request.get("account"):
            worker = self._worker(request)
            account, password = worker.account, worker.password
            if isinstance(request.get("trusted"), list):
                try:
                    account = dict(account, trusted=settings.validated(dict(account, trusted=request["trusted"]),
                                                                       account["id"])["trusted"])
                except SettingsError as error:
                    raise RequestError(str(error)) from None
        else:
            existing = self.settings.find(request.get("id")) if request.get("id") else None
            try:
                account = settings.validated(request, existing["id"] if existing else None)
            except SettingsError as error:
                raise RequestError(str(error)) from None
            password = request.get("password") or None
            if password is None and existing is not None and existing["id"] in self.workers:
                password = self.workers[existing["id"]].password
        if account.get("auth") == "oauth2":
            raise RequestError("An account that signs in with a provider is checked by signing in.")
        if not isinstance(password, str) or not password:
            raise RequestError("The password is missing.")
        token = next(self.tokens)

        def run():
            result = setup.check(account, password)
            self.push("accounts.checked", dict(result, token=token))
        threading.Thread(target=run, name="account-check", daemon=True).start()
        return {"token": token}

    def discover(self, request):
        """Looks for the servers of an address ("email"); the outcome comes as the push
        accounts.discovered with the token: {"ok", "error", "imap", "smtp", "user", "source"}."""
        address = request.get("email")
        if not isinstance(address, str) or "@" not in address or len(address) > 320:
            raise RequestError("email must be an e-mail address.")
        try:
            discover.domain_of(address)
        except discover.DiscoveryError as error:
            raise RequestError(str(error)) from None
        found_settings = discover.load_settings(self.settings.directory)
        token = next(self.tokens)

        def run():
            try:
                found = dict(discover.discover(address.strip(), found_settings), ok=True, error="")
            except discover.DiscoveryError as error:
                found = {"ok": False, "error": str(error)}
            self.push("accounts.discovered", dict(found, token=token))
        threading.Thread(target=run, name="account-discover", daemon=True).start()
        return {"token": token}

    def remove(self, request):
        worker = self._worker(request)
        worker.stop()
        with self.outbox.lock:
            for key in [key for key in self.outbox.pending if key[0] == worker.account["id"]]:
                self.outbox.pending.pop(key)[0].cancel()
        for token, _ in self._waiting_sends(worker):
            self.push("accounts.sent", {"account": worker.account["id"], "token": token, "ok": False,
                                        "kind": "removed", "error": "The account was removed."})
        account_id = worker.account["id"]
        del self.workers[account_id]
        self.status.pop(account_id, None)
        if self.search_index is not None:
            self.search_index.unwatch(self.settings.maildir(account_id))
        if self.mailboxes is not None:
            self.mailboxes.forget(account_id)
        try:
            self.settings.remove(account_id)
        except OSError as error:
            raise RequestError("The account cannot be removed: %s." % (error.strerror or error)) from None
        return {"removed": account_id, "maildir": self.settings.maildir(account_id)}

    def unlock(self, request):
        worker = self._worker(request)
        if worker.account.get("auth") == "oauth2":
            worker.set_password(self.oauth.credential(worker.account, request.get("oauth")))
            return {"account": worker.account["id"]}
        password = request.get("password")
        if not isinstance(password, str) or not password:
            raise RequestError("The password is missing.")
        worker.set_password(password)
        return {"account": worker.account["id"]}

    def sync(self, request):
        self._worker(request).wake()
        return {"account": request["account"]}

    def open(self, request):
        """Shows the account's Maildir in the client (its folders are the client's folders);
        account null goes back to the Maildir the Core started with."""
        if request.get("account") is None:
            self.opened = None
            return dict(self.open_mailbox(None), account=None)
        worker = self._worker(request)
        self.opened = worker.account["id"]
        return dict(self.open_mailbox(self.opened), account=self.opened)

    def send(self, request):
        """Sends a draft of the account's Drafts folder (draft: its id, as mail.saveDraft gave
        it), which goes once it is sent; or a message from fields (to, cc, bcc, subject, body,
        attachments). The result comes as the push accounts.sent with the token. A draft goes
        to the Outbox at once, whatever the account's state, and to the server once the time to
        undo it has passed; an account without its password says so in the answer ("needs"),
        and the page asks for it. An account whose worker has no password or sign-in yet takes
        no message from fields: the answer says what it needs, so that no send waits unseen."""
        worker = self._worker(request)
        if worker.password is None and not request.get("draft"):
            return {"token": None, "needs": "signin" if worker.account.get("auth") == "oauth2" else "password"}
        fields = {name: request.get(name, "") for name in ("to", "cc", "bcc", "subject", "body", "inReplyTo",
                                                           "references", "draft", "identity")}
        if not all(isinstance(value, str) for value in fields.values()):
            raise RequestError("The message's fields must be texts.")
        # Sent again after the person was told it may have been sent.
        fields["again"] = request.get("again") is True
        fields["attachments"] = request.get("attachments") or []
        if not isinstance(fields["attachments"], list):
            raise RequestError("attachments must be a list.")
        if fields["draft"]:
            kept = {name: fields[name] for name in ("inReplyTo", "references", "identity")}
            return self.outbox.queue(worker, self._draft_path(worker.root, fields["draft"]), kept, fields["again"])
        token = next(self.tokens)
        worker.send(token, fields)
        return {"token": token}

    @staticmethod
    def _draft_path(root, draft_id):
        try:
            path = drafts.draft_path(root, draft_id)
        except drafts.DraftError:
            path = None
        if path is None:
            raise RequestError("There is no such draft.")
        return path
