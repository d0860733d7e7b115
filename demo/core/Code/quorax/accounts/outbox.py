"""Messages being sent, each with a record written before the SMTP server is given it, so that
a send is never made twice without the person's say.

A record is <id>.json (what is known: "messageId", "draft" the draft's unique name or "",
"stage") beside <id>.eml (the bytes sent), both replaced atomically. Its stage says how far the
send came: "queued" (in the Outbox, waiting for its time, the connection or the password),
"ready" (not yet handed over: not sent), "data" (the server may have it: a connection lost or a
program ended from here on is an ambiguous end; "doubt" then says why), "failed" (refused or
not reached: "error" and "kind" say why; it waits for Retry), "sent" (the server took it; its
copy in Sent and the draft's removal may be still to do). The id of a draft's send is the
draft's name, so that sending it again keeps the Message-ID the first try had.
"""
import os
import threading
import uuid

from . import atomic
from .localstore import LocalError

FOLDER = "outbox"


class Outbox:
    def __init__(self, state_directory, changed=None):
        self.directory = os.path.join(state_directory, FOLDER)
        # Held while a record is read and changed by one thread (the worker's or the Core's).
        self.lock = threading.RLock()
        self.changed = changed or (lambda: None)

    def _path(self, record_id, suffix):
        return os.path.join(self.directory, record_id + suffix)

    @staticmethod
    def id_for(draft):
        return draft or "message-" + uuid.uuid4().hex

    def get(self, record_id):
        record = atomic.read_json(self._path(record_id, ".json"), None)
        return record if isinstance(record, dict) and isinstance(record.get("messageId"), str) else None

    def data(self, record_id):
        try:
            with open(self._path(record_id, ".eml"), "rb") as file:
                return file.read()
        except OSError:
            return None

    def write(self, record_id, record, data=None):
        try:
            os.makedirs(self.directory, exist_ok=True)
            if data is not None:
                atomic.write_bytes(self._path(record_id, ".eml"), data)
            atomic.write_json(self._path(record_id, ".json"), dict(record, id=record_id))
        except OSError as error:
            raise LocalError(error, self.directory) from error
        self.changed()

    def stage(self, record_id, stage, **fields):
        with self.lock:
            record = self.get(record_id)
            if record is not None:
                self.write(record_id, dict(record, stage=stage, **fields))

    def remove(self, record_id):
        for suffix in (".json", ".eml"):
            try:
                os.unlink(self._path(record_id, suffix))
            except FileNotFoundError:
                pass
            except OSError as error:
                raise LocalError(error, self.directory) from error
        self.changed()

    def records(self):
        try:
            names = sorted(name for name in os.listdir(self.directory)
                           if name.endswith(".json") and not name.startswith("."))
        except FileNotFoundError:
            return []
        except OSError as error:
            raise LocalError(error, self.directory) from error
        found = []
        for name in names:
            record = self.get(name[:-len(".json")])
            if record is not None:
                found.append(record)
        return found
