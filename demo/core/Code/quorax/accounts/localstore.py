"""An account's local copy: one Maildir++ tree (INBOX at its root, every other folder as
".Name.Sub"), messages written to tmp/ and renamed into place, so that a message is either
whole in new/ or cur/ or not there at all.

A message fetched from the server is named "<time>.V<uidvalidity>U<uid>F<folder key>.pavo", so
that a copy renamed into place just before the program ended is recognised and not fetched
twice. The time is the server's INTERNALDATE (its arrival) and the UID has ten digits, so that
the names' text order is the order the messages came in. Server folder names are outside
input: every character that is not plainly safe in a file name is written as %XX, so no name
can climb out of the tree or clash with another.

The local copy is a cache of the server: what it lacks is fetched again, never taken for a
delete. A failure of the disk that holds it is a LocalError, said as the disk's and not the
server's.
"""
import errno
import functools
import hashlib
import os
import re
import time

from .. import private
from ..mail import maildir

SAFE = re.compile(r"[A-Za-z0-9 _\-+,&'()]")
# The UID without the zeros it is padded with.
OURS = re.compile(r"^\d+\.V(\d+)U0*(\d+)F([0-9a-f]{8})\.pavo$")
IMAP_FLAGS = (("D", "\\Draft"), ("F", "\\Flagged"), ("R", "\\Answered"), ("S", "\\Seen"), ("T", "\\Deleted"))


MESSAGE_ID = re.compile(rb"^message-id:[ \t]*(.*?)\r?$", re.I | re.M)


class LocalError(OSError):
    """The disk that holds Pavo's data failed (full, read-only, no permission, an I/O error);
    its text says so, naming the place."""

    def __init__(self, error, path):
        super().__init__(error.errno, error.strerror or str(error), path)
        self.path = path
        self.text = describe_disk_error(error, path)

    def __str__(self):
        return self.text


def describe_disk_error(error, path):
    if error.errno == errno.ENOSPC or error.errno == errno.EDQUOT:
        return "There is no space left on the disk that holds Pavo's data (%s)." % path
    if error.errno == errno.EROFS:
        return "The disk that holds Pavo's data is read-only (%s)." % path
    if error.errno in (errno.EACCES, errno.EPERM):
        return "Pavo may not read or write its data in %s (permission denied)." % path
    return "Pavo's data in %s cannot be read or written: %s." % (path, error.strerror or error)


def on_disk(method):
    """A LocalFolder method whose OSError becomes a LocalError naming the folder."""
    @functools.wraps(method)
    def wrapped(self, *arguments):
        try:
            return method(self, *arguments)
        except LocalError:
            raise
        except OSError as error:
            raise LocalError(error, self.path) from error
    return wrapped


def identity(data):
    """(Message-ID, size as the server counts it) of a message's bytes: what tells two copies of
    one message apart from others when no UID does. The size counts every bare LF as CRLF, as
    IMAP servers do; a message without a Message-ID has none (None)."""
    head = data.split(b"\r\n\r\n", 1)[0].split(b"\n\n", 1)[0]
    found = MESSAGE_ID.search(head)
    message_id = found.group(1).strip().decode("utf-8", "replace") if found and found.group(1).strip() else None
    return message_id, len(data) + data.count(b"\n") - data.count(b"\r\n")


def remove_leftovers(directory, before, temporaries_only=False):
    """Removes the files in directory last written before the time before (seconds): partial
    copies in a tmp/, or (temporaries_only) the ".<name>.<pid>.tmp" of replacements that a
    program ending cut off. The count."""
    removed = 0
    try:
        entries = list(os.scandir(directory))
    except OSError:
        return 0
    for entry in entries:
        if temporaries_only and not (entry.name.startswith(".") and entry.name.endswith(".tmp")):
            continue
        try:
            if entry.is_file(follow_symlinks=False) and entry.stat(follow_symlinks=False).st_mtime < before:
                os.unlink(entry.path)
                removed += 1
        except OSError:
            pass
    return removed


def folder_key(name):
    return hashlib.sha1(name.encode("utf-8", "surrogateescape")).hexdigest()[:8]


def _escape(part):
    return "".join(c if SAFE.match(c) else "".join("%%%02X" % b for b in c.encode("utf-8", "surrogateescape"))
                   for c in part) or "%"


def local_folder(name, separator):
    """The folder below the Maildir for the server's folder name ("" for INBOX)."""
    if name.upper() == "INBOX":
        return ""
    parts = name.split(separator) if separator else [name]
    return "." + ".".join(_escape(part) for part in parts)


def letters_of_imap(flags):
    """Maildir info letters for IMAP flags (bytes or texts); keywords have no letter."""
    names = {flag.decode() if isinstance(flag, bytes) else flag for flag in flags}
    return "".join(letter for letter, flag in IMAP_FLAGS if flag in names)


def imap_of_letters(letters):
    return [flag for letter, flag in IMAP_FLAGS if letter in letters]


class LocalFolder:
    """One folder of the local copy; path is its directory (the Maildir itself for INBOX)."""

    def __init__(self, root, relative):
        self.root = root
        self.relative = relative
        self.path = os.path.join(root, relative) if relative else root

    @on_disk
    def create(self):
        for subdir in ("tmp", "new", "cur"):
            private.makedirs(os.path.join(self.path, subdir))
        if self.relative:
            marker = os.path.join(self.path, "maildirfolder")
            if not os.path.exists(marker):
                private.open_file(marker).close()

    @on_disk
    def scan(self):
        """{base: (subdir, name, letters)} of the messages in new/ and cur/; a folder that
        cannot be listed raises LocalError, never answers with nothing."""
        found = {}
        for subdir, name in maildir.scan(self.path):
            base, info = maildir.split_name(name)
            letters = info[2:] if info and info.startswith(maildir.INFO_PREFIX) else ""
            found.setdefault(base, (subdir, name, "".join(sorted(set(letters)))))
        return found

    @on_disk
    def store(self, uidvalidity, uid, key, data, letters, arrived=None):
        """Writes a fetched message; returns its base name. Unseen mail goes to new/. arrived:
        the server's time of arrival (seconds), else now."""
        when = int(arrived) if arrived and 0 < arrived < 10 ** 10 else int(time.time())
        base = "%d.V%dU%010dF%s.pavo" % (when, uidvalidity, uid, key)
        temporary = os.path.join(self.path, "tmp", base)
        with private.open_file(temporary) as file:
            file.write(data)
        os.rename(temporary, os.path.join(self.path, self.target(base, letters)))
        return base

    @on_disk
    def flush(self):
        """Puts the copies stored so far on the disk before the sync state names them, so that
        a power cut loses at most copies the state does not name yet. One flush a batch costs
        far less than one a message."""
        os.sync()

    @staticmethod
    def target(base, letters):
        letters = "".join(sorted(set(letters)))
        if "S" not in letters and not letters:
            return "new/" + base
        return "cur/" + base + ":2," + letters

    def entry(self, base, letters):
        """The scan entry of a message just stored with these letters."""
        subdir, _, name = self.target(base, letters).partition("/")
        return subdir, name, "".join(sorted(set(letters)))

    @on_disk
    def signature(self, entry):
        """What tells that a file was written again: its size and modification time."""
        subdir, name, _ = entry
        info = os.stat(os.path.join(self.path, subdir, name))
        return [info.st_size, info.st_mtime_ns]

    @on_disk
    def set_letters(self, entry, base, letters):
        """Renames the message to carry letters (keeping letters without an IMAP flag); its
        entry after."""
        subdir, name, old = entry
        kept = "".join(letter for letter in old if letter not in "DFRST")
        target = self.target(base, letters + kept)
        if target != subdir + "/" + name:
            try:
                os.rename(os.path.join(self.path, subdir, name), os.path.join(self.path, target))
            except FileNotFoundError:
                # Renamed meanwhile by the client (a message read): the next sync looks again.
                return entry
        return self.entry(base, letters + kept)

    @on_disk
    def remove(self, entry):
        subdir, name, _ = entry
        try:
            os.unlink(os.path.join(self.path, subdir, name))
        except FileNotFoundError:
            pass

    @on_disk
    def read(self, entry):
        subdir, name, _ = entry
        with open(os.path.join(self.path, subdir, name), "rb") as file:
            return file.read()

    @on_disk
    def move_in(self, source, entry, base):
        """Moves a message of another local folder here, keeping its name."""
        subdir, name, _ = entry
        os.rename(os.path.join(source.path, subdir, name), os.path.join(self.path, subdir, name))
        return base

    @on_disk
    def put(self, name, data, letters):
        """Writes a message of our own making (a copy of one sent) under the unique name, flushed
        before it is named; returns its entry."""
        temporary = os.path.join(self.path, "tmp", name)
        with open(temporary, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        target = self.target(name, letters)
        os.rename(temporary, os.path.join(self.path, target))
        return self.entry(name, letters)
