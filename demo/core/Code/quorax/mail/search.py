"""The full-text index of every folder of every mailbox (the Core's Maildir and each account's
local copy): one SQLite database in the data directory, its words in an FTS5 table.

    messages  one row a message file: its folder, unique name, info part and flag bits; its
              id is its date in seconds << 20 plus a few bits that tell apart messages of one
              second, so that the FTS5 table's own rowid order is newest first and a page of
              results is read from its start, without sorting every match
    texts     the indexed fields, compressed: a contentless FTS5 table forgets a message only
              when given the text it was given (SQLite 3.40 has no contentless_delete)
    terms     the FTS5 table: sender, recipients, cc, subject, body and attachment names,
              Unicode words, case and diacritics folded
    folders   per folder the stamps of new/ and cur/ it was last brought up to date with

Every change is a transaction, so a kill leaves the file as it was before one or after it; a
folder's stamps are written with the last of its changes, so a folder left half done is looked
at again. The index is a cache of the Maildirs: a file that is damaged or of another format is
deleted and built again.
"""
import json
import os
import sqlite3
import zlib

from .. import private
from . import maildir
from .index import key_hash
from .query import COLUMNS

FILE = "search-index.sqlite"
# 1: the first layout. 2: an index of two-letter prefixes (a prefix typed is one list to read, not
# the merge of every word it starts).
FORMAT = 2
TIME_SHIFT = 20
TIME_LIMIT = (1 << 42) - 1
# A message with attachments, beside the maildir flag bits.
ATTACHED = 256
_SCHEMA = (
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE mailboxes(id INTEGER PRIMARY KEY, root TEXT NOT NULL UNIQUE)",
    "CREATE TABLE folders(id INTEGER PRIMARY KEY, mailbox INTEGER NOT NULL, name TEXT NOT NULL, stamps TEXT,"
    " UNIQUE(mailbox, name))",
    "CREATE TABLE messages(id INTEGER PRIMARY KEY, folder INTEGER NOT NULL, base TEXT NOT NULL, info TEXT,"
    " bits INTEGER NOT NULL, hash INTEGER NOT NULL)",
    "CREATE INDEX messages_folder ON messages(folder)",
    "CREATE INDEX messages_hash ON messages(hash)",
    "CREATE TABLE texts(id INTEGER PRIMARY KEY, data BLOB NOT NULL)",
    "CREATE VIRTUAL TABLE terms USING fts5(%s, content='', prefix='2',"
    " tokenize='unicode61 remove_diacritics 2')"
    % ", ".join(COLUMNS),
)


class Damaged(Exception):
    """The file is not an index this code can use."""


def index_file(data_directory):
    return os.path.join(data_directory, FILE)


def remove_files(path):
    for suffix in ("", "-wal", "-shm", "-journal"):
        try:
            os.remove(path + suffix)
        except FileNotFoundError:
            pass


def connect(path):
    """A connection to the index at path, made when missing; Damaged when it is not one of
    this format. The check reads a few pages, not the file."""
    try:
        # SQLite makes the file with the umask's mode, and its WAL and shared memory with the
        # file's: made private first, all three are.
        private.keep_private(path)
    except OSError:
        pass
    try:
        connection = sqlite3.connect(path, timeout=10, isolation_level=None, check_same_thread=False)
    except sqlite3.Error as error:
        raise Damaged(str(error)) from None
    try:
        connection.execute("PRAGMA journal_mode=WAL")
        connection.execute("PRAGMA synchronous=NORMAL")
        # Empty: new, or made by a process that ended before its first commit (checked again
        # once the write lock is held: another process may be making it too).
        if connection.execute("SELECT count(*) FROM sqlite_master").fetchone()[0] == 0:
            with Transaction(connection):
                if connection.execute("SELECT count(*) FROM sqlite_master").fetchone()[0] == 0:
                    for statement in _SCHEMA:
                        connection.execute(statement)
                    connection.execute("INSERT INTO meta VALUES('format', ?)", (str(FORMAT),))
        row = connection.execute("SELECT value FROM meta WHERE key = 'format'").fetchone()
        if row is None or row[0] != str(FORMAT):
            raise Damaged("format %s" % (row[0] if row else "missing"))
        connection.execute("SELECT rowid FROM terms WHERE terms MATCH 'a' LIMIT 1").fetchall()
        connection.execute("SELECT max(id) FROM messages").fetchone()
    except sqlite3.Error as error:
        connection.close()
        raise Damaged(str(error)) from None
    except Damaged:
        connection.close()
        raise
    return connection


class Transaction:
    """BEGIN IMMEDIATE ... COMMIT, rolled back on an exception."""

    def __init__(self, connection):
        self.connection = connection

    def __enter__(self):
        self.connection.execute("BEGIN IMMEDIATE")
        return self.connection

    def __exit__(self, kind, value, trace):
        if kind is None:
            self.connection.execute("COMMIT")
        else:
            try:
                self.connection.execute("ROLLBACK")
            except sqlite3.Error:
                pass
        return False


def pack_text(fields):
    return zlib.compress(json.dumps([fields[name] for name in COLUMNS], ensure_ascii=False).encode(), 1)


def unpack_text(data):
    return json.loads(zlib.decompress(data).decode())


def name_of(base, info):
    return base if info is None else base + ":" + info


def relative_of(bits, base, info):
    return ("new/" if bits & maildir.IN_NEW else "cur/") + name_of(base, info)


def mailbox_id(connection, root, make=True):
    row = connection.execute("SELECT id FROM mailboxes WHERE root = ?", (root,)).fetchone()
    if row is not None:
        return row[0]
    if not make:
        return None
    return connection.execute("INSERT INTO mailboxes(root) VALUES(?)", (root,)).lastrowid


def folder_id(connection, mailbox, name, make=True):
    row = connection.execute("SELECT id FROM folders WHERE mailbox = ? AND name = ?", (mailbox, name)).fetchone()
    if row is not None:
        return row[0]
    if not make:
        return None
    return connection.execute("INSERT INTO folders(mailbox, name) VALUES(?, ?)", (mailbox, name)).lastrowid


def insert(connection, folder, subdir, name, fields, fallback_time):
    """Adds a message whose fields index_fields gave; its id."""
    base, info = maildir.split_name(name)
    bits = maildir.flags_of(subdir, name) | (ATTACHED if fields["attached"] else 0)
    hashed = key_hash(base)
    moment = fields["time"] if fields["time"] is not None else fallback_time
    moment = min(max(int(moment or 0), 0), TIME_LIMIT)
    mask = (1 << TIME_SHIFT) - 1
    # Not the key hash: its low bits are those of the name's first characters, alike in a folder.
    slot = zlib.crc32(base.encode("utf-8", "surrogateescape")) & mask
    candidate = moment << TIME_SHIFT | slot
    # Messages of one second take slots spread over the second's range: few ever meet.
    while connection.execute("SELECT 1 FROM messages WHERE id = ?", (candidate,)).fetchone() is not None:
        slot = (slot + 40503) & mask
        candidate = moment << TIME_SHIFT | slot
    connection.execute("INSERT INTO messages VALUES(?, ?, ?, ?, ?, ?)", (candidate, folder, base, info, bits, hashed))
    connection.execute("INSERT INTO texts VALUES(?, ?)", (candidate, pack_text(fields)))
    connection.execute("INSERT INTO terms(rowid, %s) VALUES(?%s)" % (", ".join(COLUMNS), ", ?" * len(COLUMNS)),
                       [candidate] + [fields[column] for column in COLUMNS])
    return candidate


def delete(connection, message):
    row = connection.execute("SELECT data FROM texts WHERE id = ?", (message,)).fetchone()
    if row is not None:
        connection.execute("INSERT INTO terms(terms, rowid, %s) VALUES('delete', ?%s)" % (
            ", ".join(COLUMNS), ", ?" * len(COLUMNS)), [message] + unpack_text(row[0]))
        connection.execute("DELETE FROM texts WHERE id = ?", (message,))
    connection.execute("DELETE FROM messages WHERE id = ?", (message,))


def rename(connection, message, subdir, name, folder=None):
    """The message's file is now subdir/name (of folder, when it moved)."""
    base, info = maildir.split_name(name)
    row = connection.execute("SELECT bits FROM messages WHERE id = ?", (message,)).fetchone()
    if row is None:
        return
    bits = maildir.flags_of(subdir, name) | (row[0] & ATTACHED)
    if folder is None:
        connection.execute("UPDATE messages SET info = ?, bits = ? WHERE id = ?", (info, bits, message))
    else:
        connection.execute("UPDATE messages SET info = ?, bits = ?, folder = ? WHERE id = ?",
                           (info, bits, folder, message))


def find(connection, folder, base):
    """The id of the message of folder with this unique name, or None."""
    row = find_row(connection, folder, base)
    return row and row[0]


def find_row(connection, folder, base):
    """(id, its file below the folder) of the message of folder with this unique name, or None."""
    for message, found, info, bits in connection.execute(
            "SELECT id, base, info, bits FROM messages WHERE hash = ? AND folder = ?", (key_hash(base), folder)):
        if found == base:
            return message, relative_of(bits, base, info)
    return None
