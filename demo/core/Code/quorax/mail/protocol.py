"""The demo UI's requests to this Core and their answers (PROTOCOL.md beside the Core's code).

A request is (name, JSON object, id); its answer comes back under the same name and id with the
JSON result, or as "mail.error" with the id and {"request": name, "error": text}.
"""
import json
import traceback

from .service import MailService, RequestError

PREFIXES = ("mail.", "prober.")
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
    def __init__(self, service, profiler=None):
        self.service = service
        self.profiler = profiler or Profiler()
        self.handlers = {
            "mail.open": lambda request: service.open(),
            "mail.list": service.list,
            "mail.fetch": service.fetch,
            "mail.markRead": service.mark_read,
            "mail.unread": service.unread,
            "mail.find": service.find,
            "mail.saveDraft": service.save_draft,
            "prober.start": self.profiler.start,
            "prober.report": self.profiler.report,
            "prober.stop": self.profiler.stop,
        }

    def tick(self):
        return self.service.tick()

    @staticmethod
    def handles(name):
        return name.startswith(PREFIXES)

    def answer(self, name, payload):
        """(answer name, encoded result) for a request of this protocol."""
        try:
            handler = self.handlers.get(name)
            if handler is None:
                raise RequestError("Unknown request: %s." % name)
            try:
                request = json.loads(payload) if payload.strip() else {}
            except ValueError:
                raise RequestError("The request is not JSON.") from None
            if not isinstance(request, dict):
                raise RequestError("The request must be a JSON object.")
            return name, encode(handler(request))
        except RequestError as error:
            return "mail.error", encode({"request": name, "error": str(error)})
        except Exception as error:
            traceback.print_exc()
            return "mail.error", encode({"request": name, "error": "The Core failed: %s" % error})


def make_dispatcher(text1, data_directory, core_directory, outbox):
    """The dispatcher of a Core whose first start-up text names the Maildir."""
    def push(name, result):
        outbox.put_message(0, encode(result), name.encode())
    return Dispatcher(MailService(text1, data_directory, core_directory, push))
