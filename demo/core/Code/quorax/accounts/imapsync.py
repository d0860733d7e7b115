"""Two-way sync of an account's folders with its local Maildir++ copy, over imaplib.

Per folder the sync state keeps the UIDVALIDITY and, for every UID it has a local copy of, the
copy's base name and the flags both sides last agreed on. The server is changed only by what
the person did in Pavo, written to the journal before it was done here (journal.py), and by
what the person put into the local copy (a draft saved, a copy of a message sent): those files
are APPENDed. The local copy is a cache: a copy missing is fetched again, a copy renamed is
matched by the UID in its name or its Message-ID and size, a folder that cannot be listed is not
synced (and said), and the server's flags and deletes are taken over. The state is saved
atomically after every batch, and never names a copy that is not on the disk.
"""
import imaplib
import os
import queue
import re
import threading
import time

from .. import private
from ..mail import drafts

from . import atomic, replay
from .journal import Journal
from .localstore import (OURS, LocalError, LocalFolder, folder_key, identity, imap_of_letters, letters_of_imap,
                         local_folder)

LIST_LINE = re.compile(rb'^\((?P<attributes>[^)]*)\) (?P<separator>NIL|"(?:[^"\\]|\\.)*") ?(?P<name>.*)$', re.S)
UID = re.compile(rb"\bUID (\d+)")
SIZE = re.compile(rb"\bRFC822\.SIZE (\d+)")
MESSAGE_START = re.compile(rb"^\d+ \(")
BATCH_MESSAGES = 250
# The first batch of a folder is small, so that its newest messages show at once.
FIRST_BATCH = 25
BATCH_BYTES = 8 * 1024 * 1024
AGREED = "DFRST"


class SyncError(Exception):
    """The server answered something the sync cannot go on with (a malformed or refused
    response); what is stored stays, and the next sync starts over from the saved state."""


def quote(name):
    return '"%s"' % name.replace("\\", "\\\\").replace('"', '\\"')


def _unquote(raw):
    if raw.startswith(b'"') and raw.endswith(b'"') and len(raw) >= 2:
        return re.sub(rb'\\(.)', rb'\1', raw[1:-1])
    return raw


def _check(answer, what):
    status, data = answer
    if status != "OK":
        raise SyncError("%s: %s" % (what, b" ".join(part for part in data if isinstance(part, bytes))
                                    .decode("utf-8", "replace")[:300]))
    return data


class Folder:
    def __init__(self, name, separator, attributes):
        self.name = name
        self.separator = separator
        self.attributes = attributes
        self.key = folder_key(name)
        self.relative = local_folder(name, separator)

    @property
    def special(self):
        for flag in ("\\Sent", "\\Trash", "\\Archive", "\\Drafts", "\\Junk"):
            if flag.lower() in self.attributes:
                return flag[1:]
        return "Inbox" if self.name.upper() == "INBOX" else ""


def list_folders(imap):
    """The selectable folders, INBOX first."""
    data = _check(imap.list('""', "*"), "LIST")
    folders = []
    after_literal = False
    for item in data:
        if item is None:
            continue
        if isinstance(item, tuple):
            # A name sent as a literal; the rest of its line follows as an item of its own.
            line, name = item[0], item[1]
            match = LIST_LINE.match(line)
            after_literal = True
        elif after_literal and not item.strip():
            after_literal = False
            continue
        else:
            match = LIST_LINE.match(item)
            name = _unquote(match.group("name")) if match else None
        if not match or name is None:
            print("LIST: skipped a malformed line %r" % (item,)[:300])
            continue
        attributes = match.group("attributes").decode("ascii", "replace").lower().split()
        if "\\noselect" in attributes or "\\nonexistent" in attributes:
            continue
        text = name.decode("utf-8", "surrogateescape")
        if any(ord(c) < 32 for c in text):
            continue
        separator = match.group("separator")
        separator = "" if separator == b"NIL" else _unquote(separator).decode("ascii", "replace")
        folders.append(Folder(text, separator, attributes))
    folders.sort(key=lambda folder: (folder.name.upper() != "INBOX", folder.name))
    return folders


def _fetch_items(data):
    """(header bytes, literal or None) for each message of a FETCH answer; the text after a
    literal belongs to its header (items may follow the body)."""
    items = []
    for part in data:
        if isinstance(part, tuple):
            items.append([part[0], part[1]])
        elif isinstance(part, bytes) and MESSAGE_START.match(part):
            items.append([part, None])
        elif isinstance(part, bytes) and items and items[-1][1] is not None:
            items[-1][0] += part
    return items


def _flags(header):
    return "".join(sorted(letters_of_imap(imaplib.ParseFlags(header))))


def _arrival(header):
    """The INTERNALDATE of a FETCH answer in seconds, or None."""
    try:
        moment = imaplib.Internaldate2tuple(header)
        return time.mktime(moment) if moment else None
    except (ValueError, OverflowError):
        return None


class StateStore:
    """The per-folder sync state files of one account."""

    def __init__(self, directory):
        self.directory = directory

    def path(self, name):
        return os.path.join(self.directory, folder_key(name) + ".json")

    def load(self, name):
        state = atomic.read_json(self.path(name), None)
        if not isinstance(state, dict) or state.get("name") != name:
            return {"name": name, "uidvalidity": None, "uids": {}}
        uids = state.get("uids")
        state["uids"] = {str(uid): entry for uid, entry in uids.items()} if isinstance(uids, dict) else {}
        return state

    def save(self, state):
        private.makedirs(self.directory)
        atomic.write_json(self.path(state["name"]), state)


class FolderUnreadable(LocalError):
    """A folder of the local copy cannot be listed: it is left out of the sync until it can."""


def _snapshot(state):
    return state["uidvalidity"], {uid: tuple(tuple(part) if isinstance(part, list) else part for part in entry)
                                  for uid, entry in state["uids"].items()}


class Refused:
    """What one account's worker keeps between its connections: (folder, UIDVALIDITY, UID) of
    the messages whose fetch was refused (not fetched again), and of those fetched one at a
    time after a refusal that named no UID; a sentence about each refusal, said in every status
    while the worker runs (a later sync must not make the account look complete)."""

    def __init__(self):
        self.messages = set()
        self.alone = set()
        self.sentences = []


class AccountSync:
    """progress(folder name, done, total) is called while new messages are fetched. After a
    run, problems holds {folder name: why it was not synced} for folders left out."""

    def __init__(self, root, state_directory, progress=None, stopping=None, journal=None, refused=None):
        self.root = root
        self.refused = refused if refused is not None else Refused()
        self.states = StateStore(state_directory)
        self.journal = journal or Journal(state_directory)
        self.progress = progress or (lambda folder, done, total: None)
        self.stopping = stopping or (lambda: False)
        self.fetched = {}
        self.problems = {}
        # Messages each folder holds after the sync, as far as it knows.
        self.held = {}

    def run(self, imap, only=None):
        """One sync of every folder (or of the folders named in only): the journal's actions
        first, then each folder; returns {folder: count of new messages}. Raises SyncError,
        imaplib's errors, OSError (the network) or LocalError (the local disk) on failure."""
        self.folders = list_folders(imap)
        self.moves = "MOVE" in imap.capabilities
        self.uidplus = "UIDPLUS" in imap.capabilities
        self.by_relative = {folder.relative: folder for folder in self.folders}
        self.locals = {folder.name: LocalFolder(self.root, folder.relative) for folder in self.folders}
        self.loaded = {}
        self.selected = None
        self.fetched = {}
        self.problems = {}
        replay.replay(self, imap)
        for folder in self.folders:
            if only is not None and folder.name not in only:
                continue
            if self.stopping():
                break
            try:
                self._folder(imap, folder)
            except FolderUnreadable as error:
                print("Folder %s not synced: %s" % (folder.name, error))
                self.problems[folder.name] = str(error)
        return self.fetched

    # What the journal's replay uses.
    def state_of(self, folder):
        if folder.name not in self.loaded:
            self.loaded[folder.name] = self.states.load(folder.name)
        return self.loaded[folder.name]

    def save_state(self, folder):
        try:
            self.states.save(self.state_of(folder))
        except OSError as error:
            raise LocalError(error, self.states.directory) from error

    def local_of(self, folder):
        return self.locals.setdefault(folder.name, LocalFolder(self.root, folder.relative))

    def select(self, imap, folder):
        """Selects the folder; its UIDVALIDITY."""
        self.selected = folder.name
        exists = _check(imap.select(quote(folder.name)), "SELECT %s" % folder.name)
        validity = imap.response("UIDVALIDITY")[1]
        if not validity or not validity[0] or not validity[0].isdigit():
            raise SyncError("SELECT %s: no UIDVALIDITY" % folder.name)
        self.exists = exists
        permanent = imap.response("PERMANENTFLAGS")[1]
        # Keywords are kept where the folder takes new ones (\*) or names $Junk.
        self.keywords = bool(permanent and permanent[-1] and (b"\\*" in permanent[-1] or b"$Junk" in permanent[-1]))
        return int(validity[0])

    @staticmethod
    def quoted(folder):
        return quote(folder.name)

    def server_folder(self, folder_id):
        """The server's folder a local folder id ("" the inbox, "Archive") mirrors, or None."""
        if not isinstance(folder_id, str):
            return None
        return self.by_relative.get("." + folder_id if folder_id else "")

    def target_folder(self, imap, folder_id):
        """The server's folder for messages moved to a local folder: for Trash the folder the
        server marks \\Trash; one the server lacks is created there."""
        if not isinstance(folder_id, str):
            return None
        if folder_id == "Trash":
            special = next((folder for folder in self.folders if folder.special == "Trash"), None)
            if special is not None:
                return special
        found = self.server_folder(folder_id)
        if found is not None or not folder_id:
            return found
        separator = next((folder.separator for folder in self.folders if folder.separator), ".")
        parts = [re.sub(r"%([0-9A-F]{2})", lambda match: chr(int(match.group(1), 16)), part)
                 for part in folder_id.split(".")]
        name = separator.join(parts)
        status, data = imap.create(quote(name))
        if status != "OK" and b"ALREADYEXISTS" not in b" ".join(part for part in data if isinstance(part, bytes)):
            _check((status, data), "CREATE %s" % name)
        folder = Folder(name, separator, [])
        self.folders.append(folder)
        self.by_relative[folder.relative] = folder
        return folder

    # One folder.
    def _scan(self, folder, local):
        try:
            local.create()
            return local.scan()
        except LocalError as error:
            unreadable = FolderUnreadable(error, local.path)
            unreadable.text = "its local copy cannot be read (%s: %s), so it is left as it is until it can be." % (
                local.path, error.strerror)
            raise unreadable from error

    def _folder(self, imap, folder):
        local = self.local_of(folder)
        state = self.state_of(folder)
        validity = self.select(imap, folder)
        exists = self.exists
        scan = self._scan(folder, local)
        before = _snapshot(state)
        if state["uidvalidity"] != validity:
            if state["uidvalidity"] is not None:
                print("UIDVALIDITY of %s changed from %s to %s: its copies are matched anew."
                      % (folder.name, state["uidvalidity"], validity))
            state["uidvalidity"] = validity
            state["uids"] = {}
        uids = state["uids"]

        server = {}
        sizes = {}
        data = []
        if exists and exists[0] != b"0":
            data = _check(imap.uid("FETCH", "1:*", "(UID FLAGS RFC822.SIZE)"), "FETCH FLAGS")
        for header, _ in _fetch_items(data):
            uid = UID.search(header)
            if uid is None:
                continue
            size = SIZE.search(header)
            server[uid.group(1).decode()] = _flags(header)
            sizes[uid.group(1).decode()] = int(size.group(1)) if size else None

        busy = self.journal.bases().get(folder.relative[1:], set())
        owned, missing, replaced = {}, {}, []
        for uid, record in list(uids.items()):
            base = record[0]
            entry = scan.get(base)
            if uid not in server:
                if entry is not None and base not in busy and self._rewritten(local, entry, record):
                    # A draft saved here while another client removed its old copy: kept, stored anew.
                    owned[base] = uid
                    replaced.append(uid)
                    continue
                # Removed on the server (by another client, or by an action of ours).
                del uids[uid]
                if entry is not None and base not in busy:
                    local.remove(scan.pop(base))
                continue
            if entry is None:
                if base not in busy:
                    missing[uid] = record
                    del uids[uid]
                continue
            owned[base] = uid
            if base in busy:
                continue
            if self._rewritten(local, entry, record):
                replaced.append(uid)
                continue
            theirs = server[uid]
            if "".join(sorted(set(entry[2]) & set(AGREED))) != theirs:
                local.set_letters(entry, base, theirs)
            uids[uid] = [base, theirs] + record[2:]

        unowned = {base: entry for base, entry in scan.items() if base not in owned and base not in busy
                   and not drafts.upload_held(base)}
        uploads = self._match(imap, folder, local, state, server, validity, unowned, missing) if unowned else []
        if missing:
            print("%d local copies of %s were missing or unreadable: they are fetched again."
                  % (len(missing), folder.name))
        if _snapshot(state) != before:
            self.save_state(folder)
        for base, entry, data in uploads:
            self._upload(imap, folder, local, state, server, base, entry, data)
        for uid in replaced:
            self._replace(imap, folder, local, state, server, uid)
        self._fetch_new(imap, folder, local, state, server, sizes, validity)
        self.held[folder.name] = len(server)

    @staticmethod
    def _rewritten(local, entry, record):
        """A draft saved again in place since the server's copy was agreed on, and not being
        written still (an autosave holds its upload back for a while)."""
        if "D" not in entry[2] or len(record) < 3 or drafts.upload_held(record[0]):
            return False
        try:
            return local.signature(entry) != list(record[2])
        except LocalError:
            return False

    def _match(self, imap, folder, local, state, server, validity, unowned, missing):
        """Finds the server's copy of each local file the state does not name (a copy renamed,
        renamed into place by a sync that ended before saving, or kept under an old UIDVALIDITY):
        by the UID in its name, else by Message-ID and size. A copy fetched from this folder
        that matches nothing is not the server's message (damaged, a second copy, or of one the
        server no longer has) and goes, to be fetched again where the server has it; a byte-equal
        second copy goes. What is left is the person's own (a draft, a copy of a message sent,
        a message put here by another program) and is returned [(base, entry, data)] to be
        uploaded; nothing is uploaded that the server has."""
        uids = state["uids"]
        without = [uid for uid in sorted(server, key=int) if uid not in uids]
        remote = replay.identities(imap, without) if without else {}
        by_identity = {}
        for uid in without:
            if uid in remote:
                by_identity.setdefault(remote[uid], []).append(uid)
        owned_identities = None
        uploads = []
        for base, entry in sorted(unowned.items()):
            try:
                data = local.read(entry)
            except LocalError as error:
                # Unreadable: left as it is, neither uploaded nor taken for anything.
                print("A local copy in %s cannot be read: %s" % (folder.name, error))
                continue
            found = identity(data)
            mark = OURS.match(base)
            uid = None
            if mark and mark.group(3) == folder.key and int(mark.group(1)) == validity \
                    and remote.get(mark.group(2)) is not None and remote[mark.group(2)][1] == found[1] \
                    and (found[0] is None or remote[mark.group(2)][0] == found[0]) and mark.group(2) not in uids:
                uid = mark.group(2)
            if uid is None and found[0] is not None:
                uid = next((candidate for candidate in by_identity.get(found, []) if candidate not in uids), None)
            if uid is not None:
                entry = local.set_letters(entry, base, server[uid])
                uids[uid] = [base, server[uid]] + ([local.signature(entry)] if "D" in server[uid] else [])
                missing.pop(uid, None)
                continue
            if mark and mark.group(3) == folder.key and "D" not in entry[2]:
                # A copy of a server message that is not the server's (damaged, a second copy, or
                # of a message the server no longer has): the server's copy is what counts.
                local.remove(entry)
                continue
            if found[0] is not None and not mark:
                if owned_identities is None:
                    owned_identities = replay.identities(imap, list(uids)) if uids else {}
                twin = next((uid for uid, value in owned_identities.items() if value == found), None)
                if twin is not None and self._same_bytes(local, uids[twin][0], data, unowned):
                    local.remove(entry)
                    continue
            uploads.append((base, entry, data))
        return uploads

    @staticmethod
    def _same_bytes(local, base, data, unowned):
        entry = local.scan().get(base) if base not in unowned else None
        if entry is None:
            return False
        try:
            return local.read(entry) == data
        except LocalError:
            return False

    def _confirmed(self, imap, folder, state, data, exclude):
        """The UID of the copy just APPENDed: APPENDUID, else found by Message-ID and size."""
        appended = imap.response("APPENDUID")[1]
        parts = appended[-1].split() if appended and appended[-1] else []
        if self.uidplus and len(parts) == 2 and parts[1].isdigit() and int(parts[0]) == state["uidvalidity"]:
            return parts[1].decode()
        message_id, size = identity(data)
        self.select(imap, folder)
        candidates = [uid for uid in replay.search_id(imap, message_id) if uid not in exclude]
        found = replay.identities(imap, candidates) if candidates else {}
        return next((uid for uid in sorted(candidates, key=int, reverse=True)
                     if found.get(uid) == (message_id, size)), None)

    def _append(self, imap, folder, letters, data):
        imap.response("APPENDUID")
        flags = "(%s)" % " ".join(imap_of_letters(letters))
        _check(imap.append(quote(folder.name), flags, imaplib.Time2Internaldate(time.time()), data), "APPEND")

    def _upload(self, imap, folder, local, state, server, base, entry, data):
        """A message the person put here (a draft saved, a copy of one sent) goes to the server.
        A draft's record keeps its file's size and time, so that a later save in place is seen."""
        letters = "".join(sorted(set(entry[2]) & set(AGREED)))
        self._append(imap, folder, letters, data)
        uid = self._confirmed(imap, folder, state, data, set(state["uids"]) | set(server))
        if uid is None:
            # Stored, but which UID is its cannot be told: the server's copy is fetched instead.
            local.remove(entry)
            return
        state["uids"][uid] = [base, letters] + ([local.signature(entry)] if "D" in letters else [])
        server[uid] = letters
        self.save_state(folder)

    def _replace(self, imap, folder, local, state, server, old):
        """A draft saved again: the new text is stored first; the old copy is removed only once
        the server has confirmed the new one, through the journal, so that a removal cut off is
        done by the next sync and an upload cut off leaves the draft here to be sent again."""
        record = state["uids"][old]
        base = record[0]
        entry = local.scan().get(base)
        if entry is None:
            return
        data = local.read(entry)
        signature = local.signature(entry)
        letters = "".join(sorted(set(entry[2]) & set(AGREED)))
        message_id, size = identity(data)
        # Stored before, by a sync that ended before it saved: not stored twice.
        candidates = [uid for uid in replay.search_id(imap, message_id) if uid not in state["uids"]]
        found = replay.identities(imap, candidates) if candidates else {}
        new = next((uid for uid in candidates if found.get(uid) == (message_id, size)), None)
        if new is None:
            self._append(imap, folder, letters, data)
            new = self._confirmed(imap, folder, state, data, set(state["uids"]) | set(server))
        if new is None:
            # Stored, yet not to be told apart: the old copy stays rather than lose the draft.
            print("The new copy of a draft in %s cannot be told apart; its old copy is kept." % folder.name)
            record[2:] = [signature]
            self.save_state(folder)
            return
        with self.journal.expunge_uids(folder.relative[1:], state["uidvalidity"], [old], []) as name:
            del state["uids"][old]
            state["uids"][new] = [base, letters, signature]
            server[new] = letters
            server.pop(old, None)
            self.save_state(folder)
        replay.expunge_exact(imap, [old], self.uidplus)
        self.journal.done(name)

    def _refuse(self, folder, validity, uid, size, reason):
        self.refused.messages.add((folder.name, validity, uid))
        text = "UID %s in %s (%d bytes) was not fetched: %s" % (uid, folder.name, size, reason)
        print("Sync: %s." % text)
        self.refused.sentences.append(text)

    def _bounded_fetch(self, imap, folder, validity, batch, sizes):
        """FETCH of the batch's messages, each literal bounded by the size announced for it (on a
        connection that can, see imapreader); the refused are reported and not fetched again."""
        bounded = hasattr(imap, "expect")
        if bounded:
            imap.expect({uid: sizes[uid] for uid in batch})
            del imap.refused[:]
        try:
            return _check(imap.uid("FETCH", ",".join(batch), "(UID FLAGS INTERNALDATE BODY.PEEK[])"), "FETCH")
        finally:
            if bounded:
                imap.expect(None)
                for uid, size, reason in imap.refused:
                    if uid in batch:
                        self._refuse(folder, validity, uid, size, reason)
                    elif len(batch) == 1:
                        self._refuse(folder, validity, batch[0], size, reason)
                    else:
                        # Which message it was is known only when each comes alone.
                        self.refused.alone.update((folder.name, validity, uid) for uid in batch)
                        print("Sync: a literal of %d bytes in a fetch from %s was refused: %s." % (
                            size, folder.name, reason))

    def _fetch_new(self, imap, folder, local, state, server, sizes, validity):
        """Fetches what is new in batches. A thread of its own writes each batch's copies and
        saves the state while the next batch comes in, so the disk and the network overlap;
        the state never names a copy that is not written."""
        uids = state["uids"]
        limit = getattr(imap, "max_message_size", None)
        new = []
        # Newest first: a new account's latest mail shows while the rest comes in behind.
        for uid in sorted((uid for uid in server if uid not in uids), key=int, reverse=True):
            if (folder.name, validity, uid) in self.refused.messages:
                continue
            if limit and sizes[uid] is not None and sizes[uid] > limit:
                self._refuse(folder, validity, uid, sizes[uid], "larger than the largest message taken (%d bytes)"
                             % limit)
                continue
            new.append(uid)
        total = len(new)
        if not total:
            return
        self.progress(folder.name, 0, total)
        batches = queue.Queue(maxsize=2)
        written = {"done": 0, "error": None}

        def write():
            while True:
                batch = batches.get()
                if batch is None:
                    return
                if written["error"] is not None:
                    continue
                try:
                    for uid, body, letters, arrived in batch:
                        if uid not in uids:
                            base = local.store(validity, int(uid), folder.key, body, letters, arrived)
                            uids[uid] = [base, letters]
                            if "D" in letters:
                                uids[uid].append(local.signature(local.entry(base, letters)))
                            written["done"] += 1
                    local.flush()
                    self.save_state(folder)
                    self.progress(folder.name, written["done"], total)
                except BaseException as error:
                    # Raised again on the fetching side, which stops.
                    written["error"] = error

        writer = threading.Thread(target=write, name="sync-writer")
        writer.start()
        try:
            at = 0
            while at < total and not self.stopping() and written["error"] is None:
                batch, weight = [], 0
                alone = self.refused.alone
                limit = BATCH_MESSAGES if at else FIRST_BATCH
                while at < total and len(batch) < limit and (
                        not batch or weight + (sizes[new[at]] or 0) <= BATCH_BYTES
                        and not {(folder.name, validity, new[at]), (folder.name, validity, batch[0])} & alone):
                    weight += sizes[new[at]] or 0
                    batch.append(new[at])
                    at += 1
                data = self._bounded_fetch(imap, folder, validity, batch, sizes)
                wanted = set(batch)
                items = []
                for header, body in _fetch_items(data):
                    uid = UID.search(header)
                    if uid is None or body is None or uid.group(1).decode() not in wanted:
                        continue
                    wanted.discard(uid.group(1).decode())
                    items.append((uid.group(1).decode(), body, _flags(header), _arrival(header)))
                batches.put(items)
        finally:
            batches.put(None)
            writer.join()
        if written["error"] is not None:
            raise written["error"]
        if written["done"]:
            self.fetched[folder.name] = written["done"]
