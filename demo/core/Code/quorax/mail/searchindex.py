"""The search index kept current beside the Core: a thread of its own brings it in step with the
Maildirs it watches (mail that sync, another program or Pavo itself wrote, moved, renamed or
deleted), in bounded steps, each one transaction; the Core's thread answers searches from its own
connection meanwhile and records its own renames and moves at once.

A folder is looked at only when the stamps of its new/ or cur/ differ from those the index was
last brought up to date with, so opening a large mailbox costs two stats a folder. Only new/ is
listed when only it changed (new mail). Anything that says the file is not sound deletes it and
builds it again from the Maildirs, and answers say they are partial until that is done.
"""
import os
import sqlite3
import tempfile
import threading
import time
from itertools import islice

from . import folders, maildir, render, search
from .query import parse
from .watch import DirectoryWatch, Wake, maildir_paths

POLL_SECONDS = 1.0
# A step parses messages for about this long, then writes them in one transaction.
STEP_SECONDS = 0.2
STEP_MESSAGES = 2000
# Names matched with the index (or rows swept) in one step.
STEP_LOOKS = 20000
# A folder part with more messages in the index than this is compared with its listing as it
# is read (Step.reconcile) rather than through a dict of every name.
COMPARE_LIMIT = 50000
# A directory changed this close before its listing may change again within the same stamp.
RACY_NS = 1000000000
PAGE_LIMIT = 500
# While typing, matches are counted up to this many (the answer says when there are more): an
# exact count of a common word reads its every match at each key. Not below PAGE_LIMIT, so the
# count is never less than the rows shown.
TYPING_COUNT = 1000


class Step:
    """Messages waiting to be read and added for one folder, and the stamps the folder is
    current with once they are all in. A large folder is not held as a list of every name: it
    is read as listed (scan), a slice at a time; when the index has many of its messages
    (reconcile: "all", or "new" when only new/ changed) each name listed is matched with the
    index as it comes, and a sweep over the folder's rows then drops those whose file went."""

    def __init__(self, folder, path, stamps, entries, scan=None, count=None, reconcile=None):
        self.folder = folder
        self.path = path
        self.stamps = stamps
        self.entries = entries
        self.scan = scan
        self.left = len(entries) if count is None else count
        self.reconcile = reconcile
        # The sweep's place: the highest id looked at, None before it starts.
        self.swept = None

    def take(self):
        """The next (subdir, name) to look at, or None when there is none left."""
        if not self.entries and self.scan is not None:
            self.entries = list(islice(self.scan, STEP_MESSAGES))
            if not self.entries:
                self.scan = None
        if not self.entries:
            self.left = 0
            return None
        self.left = max(self.left - 1, 0)
        return self.entries.pop()


class SearchIndex:
    def __init__(self, data_directory):
        """data_directory: where the index lives; empty: a temporary file, gone at close."""
        self.temporary = None
        if not data_directory:
            self.temporary = tempfile.mkdtemp(prefix="pavo-search-")
            data_directory = self.temporary
        self.path = search.index_file(data_directory)
        self.roots = {}
        self.lock = threading.Lock()
        self.wake = Wake()
        # The watched Maildirs' changes wake the index's thread; without a watch it looks every
        # POLL_SECONDS.
        self.changes = DirectoryWatch()
        self.stopping = threading.Event()
        # Raised by whichever connection finds the file unsound; the thread builds it again.
        self.damaged = threading.Event()
        self.generation = 0
        self.reader = None
        self.reader_generation = -1
        # Until the thread has looked at every watched folder once, answers may miss mail.
        self.current = False
        self.rebuilding = False
        self.waiting = 0
        # Folders with work left (a folder compared as it is read may add nothing).
        self.pending = 0
        self.thread = None
        self.failure = ""
        # Looks at the folders begun, and the last one that found nothing to do.
        self.looks = 0
        self.clean_look = 0

    # From any thread.
    def watch(self, root, label=""):
        """Keeps the Maildir at root (its folders included) in the index; label names it in results."""
        root = os.path.abspath(root)
        with self.lock:
            known = root in self.roots
            self.roots[root] = label or self.roots.get(root, "")
        if not known:
            self.current = False
        self.start()

    def unwatch(self, root):
        with self.lock:
            self.roots.pop(os.path.abspath(root), None)

    def start(self):
        with self.lock:
            if self.thread is None and not self.stopping.is_set():
                self.thread = threading.Thread(target=self._run, name="PavoSearchIndex", daemon=True)
                self.thread.start()
        self.wake.set()

    def nudge(self):
        """Something changed on disk: look now rather than at the next poll."""
        self.wake.set()

    def close(self):
        self.stopping.set()
        self.wake.set()
        thread = self.thread
        if thread is not None:
            thread.join(5)
        if thread is None or not thread.is_alive():
            self.changes.close()
        if self.reader is not None:
            self.reader.close()
            self.reader = None
        if self.temporary:
            search.remove_files(self.path)
            try:
                os.rmdir(self.temporary)
            except OSError:
                pass

    def settle(self, timeout=60.0):
        """Waits until the index is current with every watched folder; whether it is."""
        deadline = time.monotonic() + timeout
        wanted = self.looks + 1
        self.wake.set()
        while not (self.clean_look >= wanted and self.complete) and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.clean_look >= wanted and self.complete

    @property
    def complete(self):
        return (self.current and not self.rebuilding and not self.waiting and not self.pending
                and not self.damaged.is_set())

    # The Core's thread.
    def _connection(self):
        """The reader's connection, opened again after a rebuild; None while there is none."""
        if self.reader is not None and self.reader_generation != self.generation:
            self.reader.close()
            self.reader = None
        if self.reader is None and not self.damaged.is_set() and self.generation > 0:
            try:
                self.reader = search.connect(self.path)
                self.reader_generation = self.generation
            except search.Damaged:
                self.damaged.set()
                self.wake.set()
        return self.reader

    def _guarded(self, work, default):
        connection = self._connection()
        if connection is None:
            return default
        try:
            return work(connection)
        except sqlite3.DatabaseError as error:
            if not damage(error):
                print("The search index cannot be read now: %s." % error)
                return default
            print("The search index is damaged (%s): it is built again." % error)
            self.reader.close()
            self.reader = None
            self.damaged.set()
            self.wake.set()
            return default

    def renamed(self, root, folder_name, base, relative):
        """Pavo renamed a message's file (its flags changed)."""
        subdir, _, name = relative.partition("/")

        def work(connection):
            folder = self._folder(connection, root, folder_name)
            message = folder and search.find(connection, folder, base)
            if message:
                with search.Transaction(connection):
                    search.rename(connection, message, subdir, name)
        self._guarded(work, None)

    def moved(self, root, source_name, target_name, relative):
        """Pavo moved a message file to another folder of the same Maildir, keeping its name."""
        subdir, _, name = relative.partition("/")
        base, _ = maildir.split_name(name)

        def work(connection):
            source = self._folder(connection, root, source_name)
            message = source and search.find(connection, source, base)
            if message:
                with search.Transaction(connection):
                    target = search.folder_id(connection, search.mailbox_id(connection, os.path.abspath(root)),
                                              target_name)
                    search.rename(connection, message, subdir, name, target)
        self._guarded(work, None)
        self.wake.set()

    @staticmethod
    def _folder(connection, root, name):
        mailbox = search.mailbox_id(connection, os.path.abspath(root), make=False)
        return None if mailbox is None else search.folder_id(connection, mailbox, name, make=False)

    def search(self, text, limit=50, offset=0, scope=None, typing=False, exact_count=False):
        """{"rows": [{root, folder, relative, base, unread, flagged, time}], "count", "countLimited",
        "complete"} of the messages the query text finds, newest first. scope: (root, folder name) for one
        folder, None for every watched folder (a query that names a folder keeps to it). typing:
        the last word is a prefix (the text is being typed) and, unless exact_count, the count
        stops at TYPING_COUNT (countLimited: there are more). Raises QueryError for a query that
        cannot be read."""
        query = parse(text, typing)
        with self.lock:
            roots = dict(self.roots)
        empty = {"rows": [], "count": 0, "countLimited": False, "complete": self.complete,
                 "allFolders": scope is None}
        if query.empty or not roots:
            return empty

        def work(connection):
            return dict(empty, **_run(connection, query, roots, scope, min(limit, PAGE_LIMIT), offset,
                                      TYPING_COUNT if typing and not exact_count else None))
        return self._guarded(work, dict(empty, complete=False))

    def counts(self):
        """(messages in the index, messages waiting to be added)."""
        def work(connection):
            return connection.execute("SELECT count(*) FROM messages").fetchone()[0]
        return self._guarded(work, 0), self.waiting

    # The index's thread.
    def _run(self):
        writer = None
        steps = []
        while not self.stopping.is_set():
            try:
                if writer is None or self.damaged.is_set():
                    writer, steps = self._open(writer), []
                if steps:
                    self._add(writer, steps)
                    self.waiting, self.pending = sum(step.left for step in steps), len(steps)
                    continue
                self.looks += 1
                look = self.looks
                steps = self._look(writer)
                self.waiting, self.pending = sum(step.left for step in steps), len(steps)
                if steps:
                    continue
                self.clean_look = look
                self.current = True
                self.rebuilding = False
            except sqlite3.DatabaseError as error:
                if damage(error):
                    print("The search index is damaged (%s): it is built again." % error)
                    self.damaged.set()
                else:
                    # A full disk, say: what is not written is looked for again later.
                    print("The search index cannot be written now: %s." % error)
                    writer.close()
                    writer = None
                    self.stopping.wait(POLL_SECONDS * 10)
                continue
            except search.Damaged as error:
                self.failure = str(error)
                print("The search index cannot be opened (%s)." % error)
                self.stopping.wait(POLL_SECONDS * 30)
                continue
            except OSError as error:
                # A folder that cannot be read now (no permission, an I/O error): nothing is
                # taken from the index for it, and the next look tries again from the start.
                print("The search index cannot read a folder now: %s." % (error.strerror or error))
                steps = []
                self.stopping.wait(POLL_SECONDS * 10)
                continue
            self._wait()
        if writer is not None:
            writer.close()

    def _wait(self):
        """Until nudged or a watched Maildir changes; a folder made since is watched too."""
        with self.lock:
            roots = list(self.roots)
        for root in roots:
            self.changes.add(maildir_paths(root))
        self.wake.wait(POLL_SECONDS if self.changes.fileno() is None else None, self.changes)
        self.wake.clear()
        self.changes.changed()

    def _open(self, old):
        if old is not None:
            old.close()
        self.current = False
        if self.damaged.is_set():
            self.rebuilding = True
            search.remove_files(self.path)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        try:
            writer = search.connect(self.path)
        except search.Damaged as error:
            print("The search index is unsound (%s): it is built again." % error)
            self.rebuilding = True
            search.remove_files(self.path)
            writer = search.connect(self.path)
        # The reader opens the new file before it is told the old one is over.
        self.generation += 1
        self.damaged.clear()
        return writer

    def _look(self, connection):
        """Brings the index in step with every watched folder whose stamps changed: renames, moves
        and deletes at once, one transaction a mailbox; new messages as steps to read."""
        with self.lock:
            roots = list(self.roots)
        steps = []
        for root in roots:
            if self.stopping.is_set():
                break
            steps += self._look_mailbox(connection, root)
        return steps

    def _look_mailbox(self, connection, root):
        mailbox = connection.execute("SELECT id FROM mailboxes WHERE root = ?", (root,)).fetchone()
        known = {}
        if mailbox is not None:
            known = {name: (folder, stamps) for folder, name, stamps in connection.execute(
                "SELECT id, name, stamps FROM folders WHERE mailbox = ?", (mailbox[0],))}
        on_disk = folders.discover(root) if maildir.is_maildir(root) else []
        changed = []
        for name in on_disk:
            path = folders.directory(root, name)
            stamps = maildir.directory_stamps(path)
            folder, saved = known.get(name, (None, None))
            if saved is None or _stamps(saved) != stamps:
                changed.append((name, path, stamps, _stamps(saved) if saved else None))
        gone_folders = [entry for name, entry in known.items() if name not in on_disk]
        if not changed and not gone_folders:
            return []
        # Per changed folder: its listing against its rows.
        plans = []
        gone = {}
        for name, path, stamps, saved in changed:
            listed_at = time.time_ns()
            folder = known.get(name, (None, None))[0]
            if folder is None or connection.execute("SELECT 1 FROM messages WHERE folder = ? LIMIT 1",
                                                    (folder,)).fetchone() is None:
                # Nothing to compare with: every name is new, read as listed (a first build).
                count = _count(path)
                racy = any(stamp and stamp[0] >= listed_at - RACY_NS for stamp in stamps)
                plans.append((name, path, None if racy else stamps, [], count))
                continue
            only_new = saved is not None and saved[1] == stamps[1]
            racy = any(stamp and stamp[0] >= listed_at - RACY_NS for stamp in stamps)
            rows = connection.execute("SELECT count(*) FROM messages WHERE folder = ?" + (
                " AND bits & %d" % maildir.IN_NEW if only_new else ""), (folder,)).fetchone()[0]
            if rows > COMPARE_LIMIT or _count(path, only_new) > COMPARE_LIMIT:
                plans.append((name, path, None if racy else stamps, "new" if only_new else "all", 0))
                continue
            new, cur = maildir.listing(path)
            listing = {}
            for subdir, entry_name in maildir.entries(new, [] if only_new else cur):
                listing.setdefault(maildir.split_name(entry_name)[0], (subdir, entry_name))
            renames, additions = [], []
            if folder is not None:
                rows = connection.execute(
                    "SELECT id, base, info, bits FROM messages WHERE folder = ?" +
                    (" AND bits & %d" % maildir.IN_NEW if only_new else ""), (folder,))
                for message, base, info, bits in rows:
                    entry = listing.pop(base, None)
                    if entry is None:
                        gone.setdefault(base, message)
                    elif search.relative_of(bits, base, info) != entry[0] + "/" + entry[1]:
                        renames.append((message, entry))
            if only_new:
                # A name of new/ that the index has in cur/ is the same message moved by someone.
                for base in list(listing):
                    if folder is not None and search.find(connection, folder, base):
                        del listing[base]
            additions = list(listing.items())
            racy = any(stamp and stamp[0] >= listed_at - RACY_NS for stamp in stamps)
            plans.append((name, path, None if racy else stamps, renames, additions))
        for folder, _ in gone_folders:
            for message, base in connection.execute("SELECT id, base FROM messages WHERE folder = ?", (folder,)):
                gone.setdefault(base, message)
        steps = []
        with search.Transaction(connection):
            mailbox = search.mailbox_id(connection, root)
            for name, path, stamps, renames, additions in plans:
                folder = search.folder_id(connection, mailbox, name)
                if isinstance(additions, int):
                    steps.append(Step(folder, path, stamps, [], _scan(path, renames == "new"), additions,
                                      renames or None))
                    continue
                for message, (subdir, entry_name) in renames:
                    search.rename(connection, message, subdir, entry_name)
                fresh = []
                for base, (subdir, entry_name) in additions:
                    message = gone.pop(base, None)
                    if message is not None:
                        search.rename(connection, message, subdir, entry_name, folder)
                    else:
                        fresh.append((subdir, entry_name))
                if fresh:
                    steps.append(Step(folder, path, stamps, fresh))
                else:
                    connection.execute("UPDATE folders SET stamps = ? WHERE id = ?", (_stamp_text(stamps), folder))
            for message in gone.values():
                search.delete(connection, message)
            for folder, _ in gone_folders:
                connection.execute("DELETE FROM folders WHERE id = ?", (folder,))
        return steps

    def _add(self, connection, steps):
        """Reads messages for about STEP_SECONDS and adds them in one transaction, with the
        stamps of the folders it finished."""
        deadline = time.monotonic() + STEP_SECONDS
        read, renames, gone, finished = [], [], [], []
        count = looks = 0
        while steps and time.monotonic() < deadline and count < STEP_MESSAGES and looks < STEP_LOOKS:
            step = steps[0]
            entry = step.take()
            if entry is None:
                if step.reconcile and self._sweep(connection, step, gone):
                    looks += STEP_MESSAGES
                    continue
                finished.append(steps.pop(0))
                continue
            subdir, name = entry
            looks += 1
            if step.reconcile:
                known = search.find_row(connection, step.folder, maildir.split_name(name)[0])
                if known is not None:
                    if known[1] != subdir + "/" + name:
                        renames.append((known[0], subdir, name))
                    continue
            file_path = os.path.join(step.path, subdir, name)
            try:
                fields = render.index_fields(file_path)
                fallback = int(os.stat(file_path).st_mtime)
            except OSError:
                # Gone or unreadable now: the next look at the folder sees what became of it.
                fields = None
            if fields is not None:
                read.append((step.folder, subdir, name, fields, fallback))
            count += 1
        with search.Transaction(connection):
            for message, subdir, name in renames:
                search.rename(connection, message, subdir, name)
            for folder, subdir, name, fields, fallback in read:
                if search.find(connection, folder, maildir.split_name(name)[0]) is None:
                    search.insert(connection, folder, subdir, name, fields, fallback)
            for path, message in gone:
                # Looked at again within the write: Pavo may have renamed it since.
                row = connection.execute("SELECT base, info, bits FROM messages WHERE id = ?", (message,)).fetchone()
                if row is not None and _gone(os.path.join(path, search.relative_of(row[2], *row[:2]))):
                    search.delete(connection, message)
            for step in finished:
                connection.execute("UPDATE folders SET stamps = ? WHERE id = ?",
                                   (_stamp_text(step.stamps), step.folder))

    @staticmethod
    def _sweep(connection, step, gone):
        """Looks at the next rows of a reconciled folder for files that went (adding (path, id)
        to gone); whether there were rows left to look at."""
        rows = connection.execute(
            "SELECT id, base, info, bits FROM messages WHERE folder = ? AND id > ? ORDER BY id LIMIT ?",
            (step.folder, -1 if step.swept is None else step.swept, STEP_MESSAGES)).fetchall()
        if not rows:
            return False
        step.swept = rows[-1][0]
        for message, base, info, bits in rows:
            if step.reconcile == "new" and not bits & maildir.IN_NEW:
                continue
            if _gone(os.path.join(step.path, search.relative_of(bits, base, info))):
                gone.append((step.path, message))
        return True


def _scan(path, only_new=False):
    """(subdir, name) of the message files of the folder at path, new/ first, as listed."""
    for subdir in ("new",) if only_new else ("new", "cur"):
        try:
            found = os.scandir(os.path.join(path, subdir))
        except FileNotFoundError:
            continue
        # Any other failure is raised: a folder that cannot be read has not lost its messages.
        with found:
            for entry in found:
                if entry.name[0] != ".":
                    yield subdir, entry.name


def _gone(path):
    """Whether the file is not there (one that cannot be looked at now is not gone)."""
    try:
        os.stat(path)
    except FileNotFoundError:
        return True
    return False


def _count(path, only_new=False):
    return sum(1 for _ in _scan(path, only_new))


def damage(error):
    """Whether an error of SQLite says the file is unsound (not that the disk is full or busy)."""
    if not isinstance(error, sqlite3.OperationalError):
        return True
    text = str(error).lower()
    return "malformed" in text or "corrupt" in text or "not a database" in text


def _stamp_text(stamps):
    if stamps is None:
        return None
    return ";".join("%d,%d" % stamp if stamp else "-" for stamp in stamps)


def _stamps(text):
    if not text:
        return None
    found = []
    for part in text.split(";"):
        if part == "-":
            found.append(None)
        else:
            mtime, inode = part.split(",")
            found.append((int(mtime), int(inode)))
    return tuple(found)


def _run(connection, query, roots, scope, limit, offset, most=None):
    """The rows and count of a parsed query (see SearchIndex.search); with most, the count
    stops there ("countLimited" says it did)."""
    mailboxes = {}
    for root in roots:
        found = search.mailbox_id(connection, root, make=False)
        if found is not None:
            mailboxes[found] = root
    if not mailboxes:
        return {"rows": [], "count": 0}
    folder_rows = connection.execute("SELECT id, mailbox, name FROM folders WHERE mailbox IN (%s)"
                                     % ",".join("?" * len(mailboxes)), list(mailboxes)).fetchall()
    names = {folder: (mailboxes[mailbox], name) for folder, mailbox, name in folder_rows}
    chosen = set(names)
    if scope is not None and not query.folders:
        root, name = os.path.abspath(scope[0]), scope[1]
        chosen = {folder for folder, (where, folder_name) in names.items() if where == root and folder_name == name}
    for wanted in query.folders:
        wanted = wanted.lower()
        chosen = {folder for folder in chosen if _folder_matches(names[folder][1], wanted)}
    if not chosen:
        return {"rows": [], "count": 0}
    conditions, parameters = [], []
    match = query.match()
    key = "terms.rowid" if match else "m.id"
    if match:
        source = "terms JOIN messages m ON m.id = terms.rowid"
        conditions.append("terms MATCH ?")
        parameters.append(match)
    else:
        source = "messages m"
    # Folders of mailboxes no longer watched (an account removed) keep their rows until it is.
    if len(chosen) < connection.execute("SELECT count(*) FROM folders").fetchone()[0]:
        conditions.append("m.folder IN (%s)" % ",".join(str(int(folder)) for folder in sorted(chosen)))
    for bit, wanted in ((maildir.SEEN, query.seen), (maildir.FLAGGED, query.flagged),
                        (search.ATTACHED, query.attached)):
        if wanted is not None:
            conditions.append("m.bits & %d %s 0" % (bit, "!=" if wanted else "="))
    if query.before is not None:
        conditions.append("%s < ?" % key)
        parameters.append(max(query.before, 0) << search.TIME_SHIFT)
    if query.after is not None:
        conditions.append("%s >= ?" % key)
        parameters.append(max(query.after, 0) << search.TIME_SHIFT)
    where = " WHERE " + " AND ".join(conditions) if conditions else ""
    # Counted to a limit from the start, the rows and the count are one read of the matches: a
    # prefix of a common word (beyond the prefix index) merges that word's whole list each time.
    together = most is not None and not offset
    rows = connection.execute("SELECT m.id, m.folder, m.base, m.info, m.bits FROM %s%s ORDER BY %s DESC"
                              " LIMIT ? OFFSET ?" % (source, where, key),
                              parameters + [max(limit, most + 1) if together else limit, offset]).fetchall()
    counted = source
    if match and not any(condition.startswith("m.") for condition in conditions):
        # Every row of terms has its message: without a condition on them, no join to count.
        counted = "terms"
    if together:
        count, rows = len(rows), rows[:limit]
    elif most is None:
        count = connection.execute("SELECT count(*) FROM %s%s" % (counted, where), parameters).fetchone()[0]
    else:
        count = connection.execute("SELECT count(*) FROM (SELECT 1 FROM %s%s LIMIT ?)" % (counted, where),
                                   parameters + [most + 1]).fetchone()[0]
    found = []
    for message, folder, base, info, bits in rows:
        root, name = names[folder]
        found.append({"root": root, "label": roots[root], "folder": name,
                      "relative": search.relative_of(bits, base, info), "base": base,
                      "unread": not bits & maildir.SEEN, "flagged": bool(bits & maildir.FLAGGED),
                      "time": message >> search.TIME_SHIFT})
    if most is not None and count > most:
        return {"rows": found, "count": most, "countLimited": True}
    return {"rows": found, "count": count}


def _folder_matches(name, wanted):
    display = folders.display_name(name).lower()
    return wanted in (name.lower(), display) or (wanted == "inbox" and name == folders.INBOX)
