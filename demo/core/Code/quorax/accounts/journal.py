"""What the person did to an account's mail in Pavo, kept until the server has done it too.

The sync changes the server only from this journal: a local file that went missing, a folder
that cannot be listed or a Maildir that is gone says nothing about what the person wants, so it
is never taken for a delete. Every action is written here whole (a file of its own, replaced
atomically) before the local change is made; the sync replays what is pending at the start of
each run and drops an entry only once the server has confirmed it, so an action cut off by a
lost connection or a program that ended is done on the next run, and one whose answer was lost
finds the server already done and is dropped.

An entry is a JSON object: "kind", "folder" (the local folder id the action started in, "" for
the inbox), "messages" (each {"base", "messageId", "size"}: the file's unique name, its
Message-ID and its size as the server counts it, which find the message on the server when the
sync state or the UIDVALIDITY no longer does), and what the kind needs:

- "flags": "add" and "remove", Maildir letters (S seen, F flagged, R answered, D draft);
- "move": "to", the local folder id moved to;
- "expunge": removed for good (delete permanently, empty Trash); "uids" with "uidvalidity"
  name server copies exactly (an old copy of a draft the server holds a newer copy of).

A further kind is added in three steps: a recording method here that writes its entry (through
_record, before the local change), a function in replay.KINDS that does it on the server and
returns True once the server has confirmed it, and a line in PROTOCOL.md. Entries of a kind
this version does not know are kept, not dropped, for a version that does.
"""
import contextlib
import itertools
import os
import threading
import time

from . import atomic
from .localstore import LocalError, identity

FOLDER = "journal"
SUFFIX = ".json"
# Letters the server keeps as flags; others (P passed) are the Maildir's own.
FLAG_LETTERS = "DFRS"


class Journal:
    """One account's pending actions. wake() is called after each entry is written, so that
    the account's worker syncs soon."""

    def __init__(self, state_directory, wake=None):
        self.directory = os.path.join(state_directory, FOLDER)
        self.wake = wake or (lambda: None)
        # Held while an entry is written and its local change made, and by the sync while it
        # reads the pending entries: it never sees an action whose local part is not done.
        self.lock = threading.RLock()
        self.counter = itertools.count()

    # Recording, on the Core's thread.
    def _describe(self, path):
        base = os.path.basename(path).split(":", 1)[0]
        try:
            with open(path, "rb") as file:
                message_id, size = identity(file.read())
        except OSError:
            message_id, size = None, None
        return {"base": base, "messageId": message_id, "size": size}

    @contextlib.contextmanager
    def _record(self, entry):
        """Writes the entry, then lets the caller make the local change; a change that fails
        takes its entry back."""
        with self.lock:
            name = "%020d-%06d-%s%s" % (time.time_ns(), next(self.counter) % 1000000, entry["kind"], SUFFIX)
            path = os.path.join(self.directory, name)
            try:
                os.makedirs(self.directory, exist_ok=True)
                atomic.write_json(path, dict(entry, created=time.time()))
            except OSError as error:
                raise LocalError(error, self.directory) from error
            try:
                yield name
            except BaseException:
                self._remove(name)
                raise
        self.wake()

    def flags(self, folder, path, add, remove):
        add = "".join(letter for letter in add if letter in FLAG_LETTERS)
        remove = "".join(letter for letter in remove if letter in FLAG_LETTERS)
        return self._record({"kind": "flags", "folder": folder, "messages": [self._describe(path)],
                             "add": add, "remove": remove})

    def move(self, folder, path, to):
        return self._record({"kind": "move", "folder": folder, "messages": [self._describe(path)], "to": to})

    def expunge(self, folder, paths):
        return self._record({"kind": "expunge", "folder": folder,
                             "messages": [self._describe(path) for path in paths]})

    def expunge_uids(self, folder, uidvalidity, uids, messages):
        """Server copies named exactly (no local file goes with them)."""
        return self._record({"kind": "expunge", "folder": folder, "uidvalidity": uidvalidity,
                             "uids": list(uids), "messages": messages})

    # Replaying, on the account's thread.
    def pending(self):
        """[(name, entry)] in the order they were recorded; an unreadable entry is kept aside
        (as atomic.read_json does) and said, never taken as anything."""
        with self.lock:
            try:
                names = sorted(name for name in os.listdir(self.directory) if name.endswith(SUFFIX)
                               and not name.startswith("."))
            except FileNotFoundError:
                return []
            except OSError as error:
                raise LocalError(error, self.directory) from error
            entries = []
            for name in names:
                entry = atomic.read_json(os.path.join(self.directory, name), None)
                if isinstance(entry, dict) and isinstance(entry.get("messages"), list):
                    entries.append((name, entry))
            return entries

    def bases(self):
        """The local files pending actions name, by folder id: the sync leaves them alone."""
        found = {}
        for _, entry in self.pending():
            for message in entry["messages"]:
                if isinstance(message, dict) and isinstance(message.get("base"), str):
                    found.setdefault(entry.get("folder"), set()).add(message["base"])
                    if entry.get("kind") == "move":
                        found.setdefault(entry.get("to"), set()).add(message["base"])
        return found

    def done(self, name):
        with self.lock:
            self._remove(name)

    def _remove(self, name):
        try:
            os.unlink(os.path.join(self.directory, name))
        except FileNotFoundError:
            pass
        except OSError as error:
            raise LocalError(error, self.directory) from error
