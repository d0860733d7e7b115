"""How the search index's engine was chosen: SQLite FTS5 (Python's sqlite3) against Xapian
(python3-xapian), on the same fields of the same messages, already read from a Maildir.

    /usr/bin/python3 bench/search_engine_bench.py MAILDIR

Prints per engine the time to add every message in one transaction (one commit for Xapian) and
the bytes on disk a message: FTS5 contentless with and without the compressed copy of the fields
the index keeps (to forget a message), with and without a prefix index; Xapian with each field's
words under a prefix and again unprefixed, as notmuch indexes.
"""
import os
import shutil
import sqlite3
import sys
import tempfile
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "demo" / "core" / "Code"))

from quorax.mail import render  # noqa: E402
from quorax.mail.query import COLUMNS  # noqa: E402

XAPIAN_PREFIXES = {"sender": "A", "recipients": "XTO", "cc": "XCC", "subject": "S", "body": "", "attachments": "XAT"}


def fts5(documents, work, prefix, keep_text):
    path = os.path.join(work, "fts5.sqlite")
    connection = sqlite3.connect(path)
    connection.execute("PRAGMA journal_mode=WAL")
    connection.execute("CREATE VIRTUAL TABLE terms USING fts5(%s, content='', %s"
                       " tokenize='unicode61 remove_diacritics 2')"
                       % (", ".join(COLUMNS), "prefix='2 3'," if prefix else ""))
    connection.execute("CREATE TABLE texts(id INTEGER PRIMARY KEY, data BLOB)")
    started = time.perf_counter()
    with connection:
        for number, fields in enumerate(documents, 1):
            values = [fields[column] for column in COLUMNS]
            connection.execute("INSERT INTO terms(rowid, %s) VALUES(?%s)" % (", ".join(COLUMNS), ", ?" * len(COLUMNS)),
                               [number] + values)
            if keep_text:
                connection.execute("INSERT INTO texts VALUES(?, ?)",
                                   (number, zlib.compress("\0".join(values).encode(), 1)))
    connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    elapsed = time.perf_counter() - started
    connection.close()
    size = os.path.getsize(path)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    return elapsed, size


def xapian(documents, work):
    import xapian as engine
    path = os.path.join(work, "xapian")
    started = time.perf_counter()
    database = engine.WritableDatabase(path, engine.DB_CREATE_OR_OVERWRITE)
    generator = engine.TermGenerator()
    for number, fields in enumerate(documents, 1):
        document = engine.Document()
        generator.set_document(document)
        for column in COLUMNS:
            if fields[column]:
                if XAPIAN_PREFIXES[column]:
                    generator.index_text(fields[column], 1, XAPIAN_PREFIXES[column])
                generator.index_text(fields[column])
        database.replace_document(number, document)
    database.commit()
    database.close()
    elapsed = time.perf_counter() - started
    size = sum(os.path.getsize(os.path.join(path, name)) for name in os.listdir(path))
    shutil.rmtree(path)
    return elapsed, size


def main(root):
    paths = [os.path.join(root, subdir, name) for subdir in ("new", "cur")
             for name in os.listdir(os.path.join(root, subdir))]
    started = time.perf_counter()
    documents = [render.index_fields(path) for path in paths]
    print("%d messages read in %.1f s" % (len(paths), time.perf_counter() - started))
    work = tempfile.mkdtemp(prefix="pavo-engine-bench-")
    try:
        for name, run in (("FTS5", lambda: fts5(documents, work, False, False)),
                          ("FTS5 + compressed fields (as built)", lambda: fts5(documents, work, False, True)),
                          ("FTS5 + prefix index", lambda: fts5(documents, work, True, False)),
                          ("Xapian", lambda: xapian(documents, work))):
            elapsed, size = run()
            print("%-36s add %6.2f s (%7.0f messages/s), %6.0f bytes a message" % (
                name, elapsed, len(documents) / elapsed, size / len(documents)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])
