"""The mail client's settings, kept by the Core in <data directory>/settings.json (replaced whole):
what the Settings page holds and where the person was (the mailbox and folder last open)."""
import os

from .accounts import atomic
from .errors import RequestError

FILE = "settings.json"
# name: (default, check of a value)
FIELDS = {
    "markRead": ("now", lambda value: value in ("now", "delay", "never")),
    "markReadDelay": (2, lambda value: isinstance(value, int) and not isinstance(value, bool) and 0 < value <= 600),
    "remoteContent": ("ask", lambda value: value in ("ask", "never")),
    "conversations": (True, lambda value: isinstance(value, bool)),
    "notifications": (True, lambda value: isinstance(value, bool)),
    # "auto": shown until an account exists.
    "sampleMailbox": ("auto", lambda value: value in ("auto", "shown", "hidden")),
    "sort": ("date", lambda value: value in ("date", "sender", "subject")),
    "lastMailbox": (None, lambda value: value is None or (isinstance(value, str) and len(value) <= 64)),
    "lastFolder": ("", lambda value: isinstance(value, str) and len(value) <= 1000),
}


class Preferences:
    def __init__(self, data_directory):
        self.path = os.path.join(data_directory, FILE) if data_directory else None
        self.values = None

    def _load(self):
        if self.values is None:
            stored = atomic.read_json(self.path, {}) if self.path else {}
            stored = stored if isinstance(stored, dict) else {}
            self.values = {name: stored[name] if name in stored and check(stored[name]) else default
                           for name, (default, check) in FIELDS.items()}
        return self.values

    def get(self, request):
        return dict(self._load(), saved=self.path is not None)

    def save(self, request):
        """Changes the settings named in the request (the others stay); every value is checked first."""
        values = dict(self._load())
        for name, value in request.items():
            if name not in FIELDS:
                raise RequestError("There is no setting %s." % name)
            if not FIELDS[name][1](value):
                raise RequestError("%s cannot be %s." % (name, value))
            values[name] = value
        if self.path is not None and values != self.values:
            try:
                os.makedirs(os.path.dirname(self.path), exist_ok=True)
                atomic.write_json(self.path, values)
            except OSError as error:
                raise RequestError("The settings cannot be saved: %s." % (error.strerror or error)) from None
        self.values = values
        return dict(values, saved=self.path is not None)
