"""Two-way sync of an account's folders with its local Maildir++ copy, over imaplib.

Per folder the sync state keeps the UIDVALIDITY and, for every UID it has a local copy of, the
copy's base name and the flags both sides last agreed on. What differs from that record is a
change: a local copy gone is a delete (or a move, when the base turns up in another folder), a
local flag unlike the record is pushed, a server flag unlike it is pulled, a UID the record
lacks is fetched. Local changes therefore wait in the files themselves while the server is
away, and go out with the next sync. The state is saved atomically after every batch.
"""
import imaplib
import os
import queue
import re
import threading
import time

from .. import private
from ..mail import drafts

from . import atomic
from .localstore import OURS, LocalFolder, folder_key, imap_of_letters, letters_of_imap, local_folder

LIST_LINE = re.compile(rb'^\((?P<attributes>[^)]*)\) (?P<separator>NIL|"(?:[^"\\]|\\.)*") ?(?P<name>.*)$', re.S)
UID = re.compile(rb"\bUID (\d+)")
SIZE = re.compile(rb"\bRFC822\.SIZE (\d+)")
MESSAGE_START = re.compile(rb"^\d+ \(")
BATCH_MESSAGES = 250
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


class Refused:
    """What one account's worker keeps between its connections: (folder, UIDVALIDITY, UID) of
    the messages whose fetch was refused (not fetched again), and of those fetched one at a
    time after a refusal that named no UID; sentences about refusals not yet shown."""

    def __init__(self):
        self.messages = set()
        self.alone = set()
        self.unshown = []


class AccountSync:
    """progress(folder name, done, total) is called while new messages are fetched."""

    def __init__(self, root, state_directory, progress=None, stopping=None, refused=None):
        self.root = root
        self.refused = refused if refused is not None else Refused()
        self.states = StateStore(state_directory)
        self.progress = progress or (lambda folder, done, total: None)
        self.stopping = stopping or (lambda: False)
        self.fetched = {}
        # Messages each folder holds after the sync, as far as it knows.
        self.held = {}

    def run(self, imap, only=None):
        """One sync of every folder (or of the folders named in only); returns {folder: count of
        new messages}. Raises SyncError, imaplib's errors or OSError on failure."""
        folders = list_folders(imap)
        moves = "MOVE" in imap.capabilities
        uidplus = "UIDPLUS" in imap.capabilities
        by_relative = {folder.relative: folder for folder in folders}
        locals_ = {folder.name: LocalFolder(self.root, folder.relative) for folder in folders}
        for folder in folders:
            locals_[folder.name].create()
        states = {folder.name: self.states.load(folder.name) for folder in folders}
        scans = {folder.name: locals_[folder.name].scan() for folder in folders}
        owner = {}
        for name, state in states.items():
            for record in state["uids"].values():
                owner[record[0]] = name
        self.fetched = {}
        for folder in folders:
            if only is not None and folder.name not in only:
                continue
            if self.stopping():
                break
            self._folder(imap, folder, folders, by_relative, locals_, states, scans, owner, moves, uidplus)
        return self.fetched

    # One folder.
    def _folder(self, imap, folder, folders, by_relative, locals_, states, scans, owner, moves, uidplus):
        local = locals_[folder.name]
        state = states[folder.name]
        exists = _check(imap.select(quote(folder.name)), "SELECT %s" % folder.name)
        validity = imap.response("UIDVALIDITY")[1]
        if not validity or not validity[0] or not validity[0].isdigit():
            raise SyncError("SELECT %s: no UIDVALIDITY" % folder.name)
        validity = int(validity[0])
        scan = scans[folder.name]
        # Saved only when it changes: a sync with nothing new writes nothing.
        before = (state["uidvalidity"], {uid: tuple(entry) for uid, entry in state["uids"].items()})
        if state["uidvalidity"] != validity:
            self._reset(folder, local, state, scan, validity)
        uids = state["uids"]
        self._adopt(folder, state, scan, owner)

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

        gone, expunge = [], []
        rewritten = set()
        for uid, record in list(uids.items()):
            base, agreed = record[0], record[1]
            entry = scan.get(base)
            if entry is not None and uid in server and "D" in entry[2] and len(record) > 2 \
                    and local.signature(entry) != record[2] and not drafts.upload_held(base):
                # A draft saved again in place: the server's copy gives way to the new text.
                gone.append(uid)
                del uids[uid]
                del owner[base]
                rewritten.add(base)
                continue
            if entry is None:
                target = self._moved_to(base, folder, scans, by_relative)
                if target is not None and uid in server:
                    self._move(imap, target, uid, base, server[uid], states, owner, moves, uidplus, locals_, scans)
                elif uid in server:
                    gone.append(uid)
                del uids[uid]
                continue
            if uid not in server:
                local.remove(entry)
                del uids[uid]
                continue
            mine = "".join(sorted(set(entry[2]) & set(AGREED)))
            theirs = server[uid]
            if mine != agreed:
                added = "".join(sorted(set(mine) - set(agreed)))
                removed = "".join(sorted(set(agreed) - set(mine)))
                if added:
                    _check(imap.uid("STORE", uid, "+FLAGS.SILENT", "(%s)" % " ".join(imap_of_letters(added))),
                           "STORE")
                if removed:
                    _check(imap.uid("STORE", uid, "-FLAGS.SILENT", "(%s)" % " ".join(imap_of_letters(removed))),
                           "STORE")
                merged = "".join(sorted((set(theirs) | set(added)) - set(removed)))
                if "T" in merged:
                    expunge.append(uid)
            else:
                merged = theirs
            if merged != mine:
                local.set_letters(entry, base, merged)
            uids[uid] = [base, merged] + record[2:]
        if gone:
            _check(imap.uid("STORE", ",".join(gone), "+FLAGS.SILENT", "(\\Deleted)"), "STORE")
            expunge.extend(gone)
        if expunge:
            if uidplus:
                _check(imap.uid("EXPUNGE", ",".join(expunge)), "EXPUNGE")
            else:
                _check(imap.expunge(), "EXPUNGE")
            for uid in expunge:
                entry = uids.pop(uid, None)
                if entry is not None and entry[0] in scan:
                    local.remove(scan[entry[0]])
        if (state["uidvalidity"], {uid: tuple(entry) for uid, entry in uids.items()}) != before:
            self.states.save(state)

        self._append_new(imap, folder, local, state, scan, owner, uidplus, rewritten)
        self._fetch_new(imap, folder, local, state, server, sizes, validity)
        self.held[folder.name] = len(state["uids"])

    def _reset(self, folder, local, state, scan, validity):
        """A new UIDVALIDITY: the server's UIDs mean other messages now. The copies made under
        the old one go and are fetched again, so nothing is there twice."""
        if state["uidvalidity"] is not None:
            print("UIDVALIDITY of %s changed from %s to %s: fetching the folder again."
                  % (folder.name, state["uidvalidity"], validity))
        for base in [record[0] for record in state["uids"].values()]:
            if base in scan:
                local.remove(scan.pop(base))
        for base in list(scan):
            mark = OURS.match(base)
            if mark and mark.group(3) == folder.key and int(mark.group(1)) != validity:
                local.remove(scan.pop(base))
        state["uidvalidity"] = validity
        state["uids"] = {}

    def _adopt(self, folder, state, scan, owner):
        """Copies renamed into place by a sync that ended before it saved its state."""
        for base, entry in scan.items():
            if base in owner:
                continue
            mark = OURS.match(base)
            if mark and mark.group(3) == folder.key and int(mark.group(1)) == state["uidvalidity"]:
                state["uids"][mark.group(2)] = [base, "".join(sorted(set(entry[2]) & set(AGREED)))]
                owner[base] = folder.name

    @staticmethod
    def _moved_to(base, folder, scans, by_relative):
        for name, scan in scans.items():
            if name != folder.name and base in scan:
                return name
        return None

    def _move(self, imap, target, uid, base, flags, states, owner, moves, uidplus, locals_, scans):
        """The person moved a message to another folder: the server moves it too, and the local
        copy becomes the target's copy of the new UID (COPYUID), or is fetched anew. The copy on
        the server has the flags it had (flags); a flag changed here goes out with the target's
        sync."""
        if moves:
            _check(imap.uid("MOVE", uid, quote(target)), "MOVE")
        else:
            _check(imap.uid("COPY", uid, quote(target)), "COPY")
            _check(imap.uid("STORE", uid, "+FLAGS.SILENT", "(\\Deleted)"), "STORE")
            if uidplus:
                _check(imap.uid("EXPUNGE", uid), "EXPUNGE")
            else:
                _check(imap.expunge(), "EXPUNGE")
        copied = imap.response("COPYUID")[1]
        entry = scans[target].get(base)
        target_state = states[target]
        mapped = None
        if copied and copied[0]:
            parts = copied[-1].split()
            if len(parts) == 3 and parts[0].isdigit() and parts[2].isdigit() and b"," not in parts[2] \
                    and b":" not in parts[2]:
                if target_state["uidvalidity"] in (None, int(parts[0])):
                    target_state["uidvalidity"] = int(parts[0])
                    mapped = parts[2].decode()
        if mapped is not None and entry is not None:
            target_state["uids"][mapped] = [base, flags]
            owner[base] = target
            self.states.save(target_state)
        elif entry is not None:
            locals_[target].remove(entry)
            del scans[target][base]

    def _append_new(self, imap, folder, local, state, scan, owner, uidplus, rewritten):
        """Messages the person put into the folder (a draft saved here), and drafts saved again
        (rewritten): stored on the server. A draft's record keeps its file's size and time, so
        that a later save in place is seen."""
        for base, entry in list(scan.items()):
            if base in owner or (OURS.match(base) and base not in rewritten) or drafts.upload_held(base):
                continue
            data = local.read(entry)
            flags = "(%s)" % " ".join(imap_of_letters(entry[2]))
            _check(imap.append(quote(folder.name), flags, imaplib.Time2Internaldate(time.time()), data), "APPEND")
            appended = imap.response("APPENDUID")[1]
            parts = appended[-1].split() if appended and appended[-1] else []
            if uidplus and len(parts) == 2 and parts[1].isdigit() and int(parts[0]) == state["uidvalidity"]:
                state["uids"][parts[1].decode()] = [base, "".join(sorted(set(entry[2]) & set(AGREED))),
                                                    local.signature(entry)]
                owner[base] = folder.name
            else:
                local.remove(entry)
            self.states.save(state)

    def _refuse(self, folder, validity, uid, size, reason):
        self.refused.messages.add((folder.name, validity, uid))
        text = "UID %s in %s (%d bytes) was not fetched: %s" % (uid, folder.name, size, reason)
        print("Sync: %s." % text)
        self.refused.unshown.append(text)

    def _bounded_fetch(self, imap, folder, validity, batch, sizes):
        """FETCH of the batch's messages, each literal bounded by the size announced for it (on a
        connection that can, see imapreader); the refused are reported and not fetched again."""
        bounded = hasattr(imap, "expect")
        if bounded:
            imap.expect({uid: sizes[uid] for uid in batch})
            del imap.refused[:]
        try:
            return _check(imap.uid("FETCH", ",".join(batch), "(UID FLAGS BODY.PEEK[])"), "FETCH")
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
        for uid in sorted((uid for uid in server if uid not in uids), key=int):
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
                    for uid, body, letters in batch:
                        if uid not in uids:
                            base = local.store(validity, int(uid), folder.key, body, letters)
                            uids[uid] = [base, letters]
                            if "D" in letters:
                                uids[uid].append(local.signature(local.entry(base, letters)))
                            written["done"] += 1
                    local.flush()
                    self.states.save(state)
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
                while at < total and len(batch) < BATCH_MESSAGES and (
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
                    items.append((uid.group(1).decode(), body, _flags(header)))
                batches.put(items)
        finally:
            batches.put(None)
            writer.join()
        if written["error"] is not None:
            raise written["error"]
        if written["done"]:
            self.fetched[folder.name] = written["done"]
