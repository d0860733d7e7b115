"""The message index of a folder kept on disk in the data directory, so that a large Maildir
opens without listing its files. The file is a cache: read in one go, it is used only when its
magic, version, length, checksum, folder and contents hold up, and it is current only when the
stamps of new/ and cur/ it was saved with are still those on disk (else the folder is rescanned
from it, which keeps the numbers of known messages). Anything else rebuilds it.

Layout, little-endian: the header (_HEADER), then the arrays order, positions, names, base
hashes and numbers, Message-ID hashes and numbers, the folder's path and a JSON object of the
few irregular entries and of what the hashes are reduced by, then a CRC-32 of all that precedes it.
"""
import hashlib
import json
import os
import struct
import sys
import tempfile
import zlib
from array import array

from .. import private
from .index import HASH_MODULUS, MailIndex
from .packed import HashTable, NumberTable, PackedTables

MAGIC = b"PAVOMIX\n"
# 2: key hashes that are the same in every process (1 held the writer's seeded str hashes).
VERSION = 2
DIRECTORY = "mail-index"
# magic, version, generation, new/ and cur/ stamps (mtime ns, inode), scan time (ns), next
# number, unread, Message-ID cursor, messages, names bytes, base entries, Message-ID entries,
# path bytes, JSON bytes.
_HEADER = struct.Struct("<8sIQqQqQqIIIIQIIII")
_CHECKSUM = struct.Struct("<I")


class Damaged(Exception):
    """The file is not an index this code can trust."""


def index_path(data_directory, root):
    digest = hashlib.sha256(os.fsencode(os.path.abspath(root))).hexdigest()[:32]
    return os.path.join(data_directory, DIRECTORY, digest + ".idx")


def _array(code, data, start, count):
    values = array(code)
    end = start + count * values.itemsize
    values.frombytes(data[start:end])
    if sys.byteorder != "little":
        values.byteswap()
    return values, end


def _bytes(values):
    if sys.byteorder != "little":
        values = array(values.typecode, values)
        values.byteswap()
    return values.tobytes()


def encode(folder, generation):
    """The file's bytes for the folder's index as it stands."""
    index = folder.index
    positions, bases, ids = index.positions, index.bases, index.ids
    bases.merge()
    ids.merge()
    path = os.fsencode(os.path.abspath(folder.root))
    extra = json.dumps({"odd": list(index.odd_names.items()), "bases": list(index.base_overflow.items()),
                        "ids": list(index.id_overflow.items()), "hash": HASH_MODULUS}, ensure_ascii=True).encode()
    (new_ns, new_ino), (cur_ns, cur_ino) = folder.stamps
    header = _HEADER.pack(MAGIC, VERSION, generation, new_ns, new_ino, cur_ns, cur_ino, folder.scanned_ns,
                          index.next_number, index.unread, folder.id_cursor, len(index.order), len(index.names),
                          len(bases.keys), len(ids.keys), len(path), len(extra))
    parts = [header, _bytes(index.order), _bytes(positions.values), bytes(index.names),
             _bytes(bases.keys), _bytes(bases.values), _bytes(ids.keys), _bytes(ids.values), path, extra]
    body = b"".join(parts)
    return body + _CHECKSUM.pack(zlib.crc32(body))


def decode(data, root):
    """(index, stamps, scan time, Message-ID cursor, generation) from the file's bytes;
    Damaged when they are not a sound index of the folder at root."""
    if len(data) < _HEADER.size + _CHECKSUM.size:
        raise Damaged("truncated")
    fields = _HEADER.unpack_from(data)
    (magic, version, generation, new_ns, new_ino, cur_ns, cur_ino, scanned_ns, next_number, unread,
     id_cursor, count, names_size, base_count, id_count, path_size, extra_size) = fields
    if magic != MAGIC:
        raise Damaged("not an index")
    if version != VERSION:
        raise Damaged("version %d" % version)
    size = (_HEADER.size + count * 12 + names_size + (base_count + id_count) * 12 + path_size + extra_size
            + _CHECKSUM.size)
    if len(data) != size:
        raise Damaged("truncated" if len(data) < size else "overlong")
    body = memoryview(data)[:-_CHECKSUM.size]
    if zlib.crc32(body) != _CHECKSUM.unpack_from(data, len(body))[0]:
        raise Damaged("checksum")
    at = _HEADER.size
    order, at = _array("I", body, at, count)
    packed, at = _array("Q", body, at, count)
    names = bytearray(body[at:at + names_size])
    at += names_size
    base_keys, at = _array("Q", body, at, base_count)
    base_values, at = _array("I", body, at, base_count)
    id_keys, at = _array("Q", body, at, id_count)
    id_values, at = _array("I", body, at, id_count)
    path = bytes(body[at:at + path_size])
    at += path_size
    if path != os.fsencode(os.path.abspath(root)):
        raise Damaged("another folder's index")
    try:
        extra = json.loads(bytes(body[at:at + extra_size]))
        odd_names = {int(number): relative for number, relative in extra["odd"]}
        base_overflow = {base: int(number) for base, number in extra["bases"]}
        id_overflow = {message_id: int(number) for message_id, number in extra["ids"]}
        modulus = extra["hash"]
    except (ValueError, KeyError, TypeError) as error:
        raise Damaged("irregular entries: %s" % error) from None
    if modulus != HASH_MODULUS:
        raise Damaged("hashes of another platform")
    _check(order, packed, names, next_number, unread, odd_names, (base_values, id_values))

    index = MailIndex(PackedTables(NumberTable(array("I", order), packed), HashTable(base_keys, base_values),
                                   HashTable(id_keys, id_values)))
    index.order = order
    index.names = names
    index.odd_names = odd_names
    index.base_overflow = base_overflow
    index.id_overflow = id_overflow
    index.next_number = next_number
    index.unread = unread
    return index, ((new_ns, new_ino), (cur_ns, cur_ino)), scanned_ns, id_cursor, generation


def _check(order, packed, names, next_number, unread, odd_names, number_arrays):
    """What the checksum cannot vouch for: a file written to pass it must still not name a
    path outside the folder, point outside the names, or break the order the index bisects."""
    if names and names[-1] != 0 or b"/" in names:
        raise Damaged("names")
    if order and (order[-1] >= next_number or any(a >= b for a, b in zip(order, order[1:]))):
        raise Damaged("order")
    if packed and max(packed) >> 8 >= len(names):
        raise Damaged("positions")
    if unread > len(order):
        raise Damaged("unread count")
    for relative in odd_names.values():
        subdir, _, name = relative.partition("/") if isinstance(relative, str) else ("", "", "")
        if subdir not in ("new", "cur") or not name or "/" in name or name.startswith("."):
            raise Damaged("odd names")
    for numbers in number_arrays:
        if numbers and max(numbers) >= next_number:
            raise Damaged("numbers")


class Store:
    """Where a folder's index is kept, and the generation of the last save (or load)."""

    def __init__(self, data_directory, root):
        self.path = index_path(data_directory, root)
        self.generation = 0
        self.saved = None

    def load(self, folder):
        """Puts the saved index into the folder; whether it did. A file that cannot be used is
        left to be replaced by the next save."""
        try:
            with open(self.path, "rb") as stream:
                data = stream.read()
        except FileNotFoundError:
            return False
        except OSError as error:
            print("The message index %s cannot be read (%s); the folder is scanned." % (self.path, error))
            return False
        try:
            index, stamps, scanned_ns, id_cursor, generation = decode(data, folder.root)
        except Damaged as error:
            print("The message index %s is not usable (%s); it is rebuilt." % (self.path, error))
            return False
        folder.index, folder.stamps, folder.scanned_ns = index, stamps, scanned_ns
        folder.id_cursor = id_cursor
        self.generation = generation
        self.saved = self.state(folder)
        return True

    @staticmethod
    def state(folder):
        return (folder.stamps, folder.scanned_ns, folder.id_cursor, folder.index.next_number, len(folder.index),
                folder.index.unread)

    def save(self, folder):
        """Writes the folder's index when it changed since the last save; a failure is only logged,
        as the index is a cache."""
        state = self.state(folder)
        if state == self.saved or folder.stamps is None or None in folder.stamps:
            return
        directory = os.path.dirname(self.path)
        temporary = None
        try:
            private.makedirs(directory)
            data = encode(folder, self.generation + 1)
            # A file of its own: another Core on the same Maildir may be saving too.
            handle, temporary = tempfile.mkstemp(dir=directory, prefix=".", suffix=".tmp")
            with open(handle, "wb") as stream:
                stream.write(data)
            os.replace(temporary, self.path)
        except OSError as error:
            print("The message index %s cannot be saved: %s" % (self.path, error))
            if temporary is not None:
                try:
                    os.remove(temporary)
                except OSError:
                    pass
            return
        self.generation += 1
        self.saved = state


def open_folder(folder, data_directory):
    """Fills a new folder's index from its saved copy, brought up to date with the disk, or by a
    scan. Returns the folder's store, whose save() the caller runs once the list is shown."""
    store = Store(data_directory, folder.root)
    if not store.load(folder) or folder.outside_change():
        folder.refresh()
    return store
