"""The demo UI's requests to this Core and their answers (PROTOCOL.md beside the Core's code),
and the wiring of the mail and accounts services behind them.

A request is (name, JSON object, id); its answer comes back under the same name and id with the
JSON result, or as "mail.error" with the id and {"request": name, "error": text}.
"""
import json
import os
import traceback

from . import private
from .accounts.service import AccountsService
from .errors import RequestError
from .mail.composers import OpenComposers
from .mail.searchindex import SearchIndex
from .mail.service import Later
from .mail.worker import Worker
from .mailboxes import Mailboxes
from .preferences import Preferences

PREFIXES = ("mail.", "prober.", "accounts.")
PROBER_TOP = 20


def encode(result):
    # Lone surrogates cannot be sent as UTF-8; they become "?".
    return json.dumps(result, ensure_ascii=False, separators=(",", ":")).encode("utf-8", "replace")


class Profiler:
    """_prober switched on by the UI, reporting where the Core's time goes."""

    def __init__(self):
        self.prober = None

    def _module(self):
        try:
            import _prober
        except ImportError as error:
            raise RequestError("The profiler is not available: %s." % error)
        return _prober

    def start(self, request):
        module = self._module()
        if self.prober is None:
            self.prober = module.prober()
            self.prober._set_probes(True, False, False, False)
        self.prober._enable()
        return {"running": True}

    def report(self, request):
        if self.prober is None:
            raise RequestError("The profiler has not been started.")
        rows = self.prober.get_top_N(PROBER_TOP, "time")
        return {"running": bool(self.prober.enabled), "by": "time",
                "top": [{"location": row[0], "time": row[2], "memory": row[1]} for row in rows]}

    def stop(self, request):
        if self.prober is not None:
            self.prober._disable()
        return {"running": False}


class Dispatcher:
    """Requests by name. A handler returns the result, or a Later whose work runs on the
    worker thread and is answered from there. Other parts of the Core add their requests
    with register()."""

    def __init__(self, service, profiler=None):
        self.profiler = profiler or Profiler()
        self.worker = Worker()
        self.handlers = {}
        self.stopping = []
        # Set by the Core that has accounts: the mailboxes a request may name (Mailboxes).
        self.mailboxes = None
        self.use(service)
        self.preferences = Preferences(service.data_directory)
        for name, handler in (
                ("mail.settings", self.preferences.get),
                ("mail.saveSettings", self.preferences.save),
                ("prober.start", self.profiler.start),
                ("prober.report", self.profiler.report),
                ("prober.stop", self.profiler.stop)):
            self.register(name, handler)

    def use(self, service):
        """Shows another Maildir (an account's) from now on."""
        self.service = service
        for name, handler in self._mail_handlers(service):
            self.register(name, handler)

    @staticmethod
    def _mail_handlers(service):
        return (
                ("mail.open", lambda request: service.open()),
                ("mail.folders", service.list_folders),
                ("mail.list", service.list),
                ("mail.fetch", service.fetch),
                ("mail.markRead", service.mark_read),
                ("mail.flag", service.flag),
                ("mail.move", service.move),
                ("mail.deletePermanently", service.delete_permanently),
                ("mail.emptyTrash", service.empty_trash),
                ("mail.flagged", service.flagged),
                ("mail.createFolder", service.create_folder),
                ("mail.renameFolder", service.rename_folder),
                ("mail.deleteFolder", service.delete_folder),
                ("mail.unread", service.unread),
                ("mail.find", service.find),
                ("mail.search", service.search),
                ("mail.complete", service.complete),
                ("mail.saveDraft", service.save_draft),
                ("mail.deleteDraft", service.delete_draft),
                ("mail.composers", service.open_composers),
                ("mail.recover", service.recover),
                ("mail.fileInfo", service.file_info),
                ("mail.attachment", service.attachment),
                ("mail.allowRemote", service.allow_remote))

    def mailbox_handler(self, name, request):
        """The handler of a mail request that names another mailbox than the one shown
        ("account": an id, or null for the Core's own Maildir), or None."""
        if self.mailboxes is None or "account" not in request or not name.startswith("mail."):
            return None
        service = self.mailboxes.service(request["account"])
        if service is self.service:
            return None
        return dict(self._mail_handlers(service)).get(name)

    def register(self, name, handler):
        self.handlers[name] = handler

    def tick(self):
        return self.service.tick()

    def watched(self):
        return self.service.watched()

    def stop(self):
        """Ends the worker and whatever registered with on_stop (the account threads)."""
        for stop in self.stopping:
            stop()
        self.service.close()
        self.worker.stop()

    def on_stop(self, stop):
        self.stopping.append(stop)

    @staticmethod
    def handles(name):
        return name.startswith(PREFIXES)

    @staticmethod
    def _failure(name, error):
        if not isinstance(error, RequestError):
            traceback.print_exception(error)
            error = "The Core failed: %s" % error
        return "mail.error", encode({"request": name, "error": str(error)})

    def _run(self, name, step):
        try:
            return name, encode(step())
        except Exception as error:
            return self._failure(name, error)

    def _start(self, name, payload):
        handler = self.handlers.get(name)
        if handler is None:
            raise RequestError("Unknown request: %s." % name)
        try:
            request = json.loads(payload) if payload.strip() else {}
        except ValueError:
            raise RequestError("The request is not JSON.") from None
        if not isinstance(request, dict):
            raise RequestError("The request must be a JSON object.")
        return (self.mailbox_handler(name, request) or handler)(request)

    def dispatch(self, name, payload, reply):
        """Answers a request through reply(answer name, encoded result): at once, or from the
        worker thread for work that may take long."""
        try:
            result = self._start(name, payload)
        except Exception as error:
            reply(*self._failure(name, error))
            return
        if isinstance(result, Later):
            self.worker.submit(lambda: reply(*self._run(name, result.work)))
        else:
            reply(*self._run(name, lambda: result))

    def answer(self, name, payload):
        """(answer name, encoded result), all on the calling thread."""
        def step():
            result = self._start(name, payload)
            return result.work() if isinstance(result, Later) else result
        return self._run(name, step)


def make_dispatcher(mailbox_path, data_directory, core_directory, outbox):
    """The dispatcher of a Core showing the Maildir of mailbox_path (empty: the default)."""
    def push(name, result):
        # Account threads push too; the queue takes puts from any thread.
        outbox.put_message(0, encode(result), name.encode())

    # One index of every mailbox: the Core's own Maildir and every account's copy.
    search_index = SearchIndex(data_directory)

    def open_mailbox(account):
        dispatcher.use(mailboxes.service(account))
        return dispatcher.service.open()

    if data_directory and os.path.isdir(data_directory):
        changed = private.tighten(data_directory)
        if changed:
            print("Made %d files and folders in %s private to this user." % (changed, data_directory))
    composers = OpenComposers(data_directory, set())
    mailboxes = Mailboxes(mailbox_path, data_directory, core_directory, push, composers=composers,
                          search_index=search_index)
    dispatcher = Dispatcher(mailboxes.service(None))
    accounts = AccountsService(data_directory, push, open_mailbox, search_index, mailboxes)
    mailboxes.accounts = accounts
    dispatcher.mailboxes = mailboxes
    dispatcher.service.journal_of = accounts.journal_of
    for name, handler in accounts.handlers().items():
        dispatcher.register(name, handler)
    dispatcher.register("mail.unified", mailboxes.unified)
    dispatcher.on_stop(accounts.close)
    dispatcher.on_stop(search_index.close)
    return dispatcher
