"""The composers open in the UI, kept in the data directory so that after a crash (of the program
or of the web process, which the Core lives in) the page opens them again with their drafts.

The record names each composer's draft by its Maildir and id, and is replaced whole (written
beside, then renamed), so a crash leaves the old record or the new one, never a mix. Only the
Maildirs the Core shows (the one it started with, those it has opened since, the accounts'
copies in the data directory) are taken from the UI or from the record.
"""
import os

from .. import private
from ..accounts import atomic
from . import drafts, maildir

FILE = "open-composers.json"
# More open composers than anyone keeps; a record that lists more is cut there.
LIMIT = 50
ACCOUNTS = "Accounts"


class ComposerError(Exception):
    """A request naming composers the Core does not keep; the text is for the user."""


class OpenComposers:
    def __init__(self, data_directory, known_roots):
        """known_roots: the Maildirs shown in this run, a set shared with every mail service."""
        self.data_directory = data_directory
        self.path = os.path.join(data_directory, FILE) if data_directory else None
        self.known = known_roots
        self.entries = None

    def known_root(self, path):
        """path when it is a Maildir drafts may be kept in, else None."""
        if not isinstance(path, str) or not os.path.isabs(path):
            return None
        path = os.path.normpath(path)
        if path in self.known:
            return path
        if self.data_directory:
            accounts = os.path.join(os.path.abspath(self.data_directory), ACCOUNTS)
            parent, leaf = os.path.split(path)
            if leaf == "Maildir" and os.path.dirname(parent) == accounts and maildir.is_maildir(path):
                return path
        return None

    def _load(self):
        if self.entries is None:
            listed = atomic.read_json(self.path, {}) if self.path else {}
            rows = listed.get("composers", []) if isinstance(listed, dict) else []
            self.entries = []
            for row in rows if isinstance(rows, list) else []:
                entry = self._entry(row)
                if entry is not None and entry not in self.entries:
                    self.entries.append(entry)
            del self.entries[LIMIT:]
        return self.entries

    def _entry(self, row):
        if not isinstance(row, dict):
            return None
        root = self.known_root(row.get("maildir"))
        draft_id = row.get("draft")
        try:
            drafts.draft_path(root, draft_id) if root else None
        except drafts.DraftError:
            return None
        return {"maildir": root, "draft": draft_id} if root else None

    def _write(self, entries):
        if self.path is None:
            return
        private.makedirs(self.data_directory)
        atomic.write_json(self.path, {"composers": entries})
        self.entries = entries

    def add(self, root, draft_id):
        """A composer whose draft was just saved; the record is written only when it is new."""
        entry = {"maildir": root, "draft": draft_id}
        entries = self._load()
        if entry not in entries and len(entries) < LIMIT:
            self._write(entries + [entry])

    def replace(self, rows):
        if not isinstance(rows, list) or len(rows) > LIMIT:
            raise ComposerError("composers must be a list of at most %d drafts." % LIMIT)
        entries = []
        for row in rows:
            entry = self._entry(row)
            if entry is None:
                raise ComposerError("A composer names no draft this Core keeps.")
            if entry not in entries:
                entries.append(entry)
        if entries != self._load():
            self._write(entries)
        return entries

    def recovered(self):
        """The drafts of the composers in the record, with their fields; those whose draft is
        gone (sent, discarded, removed elsewhere) are left out."""
        found = []
        for entry in self._load():
            path = drafts.draft_path(entry["maildir"], entry["draft"])
            if path is None:
                continue
            try:
                fields = drafts.read_draft(path)
            except OSError as error:
                print("The draft %s cannot be read back: %s" % (path, error))
                continue
            self.known.add(entry["maildir"])
            found.append(dict(fields, **entry))
        return found
