"""An account's local copy: one Maildir++ tree (INBOX at its root, every other folder as
".Name.Sub"), messages written to tmp/ and renamed into place, so that a message is either
whole in new/ or cur/ or not there at all.

A message fetched from the server is named "<time>.V<uidvalidity>U<uid>F<folder key>.pavo", so
that a copy renamed into place just before the program ended is recognised and not fetched
twice. Server folder names are outside input: every character that is not plainly safe in a
file name is written as %XX, so no name can climb out of the tree or clash with another.
"""
import hashlib
import os
import re
import time

from .. import private
from ..mail import maildir

SAFE = re.compile(r"[A-Za-z0-9 _\-+,&'()]")
OURS = re.compile(r"^\d+\.V(\d+)U(\d+)F([0-9a-f]{8})\.pavo$")
IMAP_FLAGS = (("D", "\\Draft"), ("F", "\\Flagged"), ("R", "\\Answered"), ("S", "\\Seen"), ("T", "\\Deleted"))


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

    def create(self):
        for subdir in ("tmp", "new", "cur"):
            private.makedirs(os.path.join(self.path, subdir))
        if self.relative:
            marker = os.path.join(self.path, "maildirfolder")
            if not os.path.exists(marker):
                private.open_file(marker).close()

    def scan(self):
        """{base: (subdir, name, letters)} of the messages in new/ and cur/."""
        found = {}
        for subdir, name in maildir.scan(self.path):
            base, info = maildir.split_name(name)
            letters = info[2:] if info and info.startswith(maildir.INFO_PREFIX) else ""
            found.setdefault(base, (subdir, name, "".join(sorted(set(letters)))))
        return found

    def store(self, uidvalidity, uid, key, data, letters):
        """Writes a fetched message; returns its base name. Unseen mail goes to new/."""
        base = "%d.V%dU%dF%s.pavo" % (int(time.time()), uidvalidity, uid, key)
        temporary = os.path.join(self.path, "tmp", base)
        with private.open_file(temporary) as file:
            file.write(data)
        os.rename(temporary, os.path.join(self.path, self.target(base, letters)))
        return base

    @staticmethod
    def flush():
        """Puts the copies stored so far on the disk before the sync state names them: a state
        that outlived its copies (a power cut) would take them for local deletes and delete them
        on the server. One flush a batch costs far less than one a message."""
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

    def signature(self, entry):
        """What tells that a file was written again: its size and modification time."""
        subdir, name, _ = entry
        info = os.stat(os.path.join(self.path, subdir, name))
        return [info.st_size, info.st_mtime_ns]

    def set_letters(self, entry, base, letters):
        """Renames the message to carry letters (keeping letters without an IMAP flag)."""
        subdir, name, old = entry
        kept = "".join(letter for letter in old if letter not in "DFRST")
        target = self.target(base, letters + kept)
        if target != subdir + "/" + name:
            os.rename(os.path.join(self.path, subdir, name), os.path.join(self.path, target))

    def remove(self, entry):
        subdir, name, _ = entry
        try:
            os.unlink(os.path.join(self.path, subdir, name))
        except FileNotFoundError:
            pass

    def read(self, entry):
        subdir, name, _ = entry
        with open(os.path.join(self.path, subdir, name), "rb") as file:
            return file.read()

    def move_in(self, source, entry, base):
        """Moves a message of another local folder here, keeping its name."""
        subdir, name, _ = entry
        os.rename(os.path.join(source.path, subdir, name), os.path.join(self.path, subdir, name))
        return base
