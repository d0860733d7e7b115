"""The message index of a folder kept on disk in the data directory, so that a large Maildir
opens without listing its files. The file is a cache: read straight into the arrays that hold it
(the names of a large one are left in it and read when asked), it is used only when its
magic, version, length, checksum, folder and contents hold up, and it is current only when the
stamps of new/ and cur/ it was saved with are still those on disk (else the folder is rescanned
from it, which keeps the numbers of known messages). Anything else rebuilds it.

Layout, little-endian: the header (_HEADER), then the arrays order, positions, names, base
hashes and numbers, Message-ID hashes and numbers, the folder's path and a JSON object of the
few irregular entries and of what the hashes are reduced by, then a CRC-32 of all that precedes it.
"""
import hashlib
import io
import json
import os
import struct
import sys
import tempfile
import zlib
from array import array
from itertools import islice
from operator import ge

from .. import private
from .index import HASH_MODULUS, MailIndex, Names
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


# Names of a larger index than this stay in its file (index.Names) instead of memory.
FILE_NAMES = 1 << 20
_PIECE = 1 << 20


class _Bytes:
    """The file's contents given whole, as reads at offsets."""

    def __init__(self, data):
        self.data = memoryview(data)
        self.size = len(data)

    def read(self, offset, size):
        return bytes(self.data[offset:offset + size])

    def read_into(self, buffer, offset):
        view = memoryview(buffer).cast("B")
        view[:] = self.data[offset:offset + len(view)]


class _File:
    """An open index file, read at offsets straight into the arrays that keep its contents."""

    def __init__(self, descriptor):
        self.descriptor = descriptor
        self.size = os.fstat(descriptor).st_size

    def read(self, offset, size):
        data = os.pread(self.descriptor, size, offset)
        if len(data) != size:
            raise Damaged("truncated")
        return data

    def read_into(self, buffer, offset):
        view = memoryview(buffer).cast("B")
        done = 0
        while done < len(view):
            got = os.preadv(self.descriptor, [view[done:]], offset + done)
            if got <= 0:
                raise Damaged("truncated")
            done += got


class _Reader:
    """Reads the file's parts in order, keeping the checksum of what it read."""

    def __init__(self, source):
        self.source = source
        self.at = 0
        self.crc = 0

    def bytes(self, size):
        data = self.source.read(self.at, size)
        self.crc = zlib.crc32(data, self.crc)
        self.at += size
        return data

    def array(self, code, count):
        values = array(code, [0]) * count if count else array(code)
        self.source.read_into(values, self.at)
        self.crc = zlib.crc32(memoryview(values).cast("B"), self.crc)
        self.at += count * values.itemsize
        if sys.byteorder != "little":
            values.byteswap()
        return values

    def names(self, size):
        """The names: in memory when few, else left in the file, checked a piece at a time."""
        source = self.source
        if size < FILE_NAMES or not isinstance(source, _File):
            data = self.bytes(size)
            if data and data[-1] != 0 or b"/" in data:
                raise Damaged("names")
            return Names(data)
        last = b""
        for at in range(0, size, _PIECE):
            piece = source.read(self.at + at, min(_PIECE, size - at))
            if b"/" in piece:
                raise Damaged("names")
            self.crc = zlib.crc32(piece, self.crc)
            last = piece[-1:]
        if last != b"\0":
            raise Damaged("names")
        names = Names(descriptor=os.dup(source.descriptor), start=self.at, size=size)
        self.at += size
        return names


class _Writer:
    """Writes the file's parts in order, keeping the checksum of what it wrote."""

    def __init__(self, stream):
        self.stream = stream
        self.at = 0
        self.crc = 0

    def write(self, data):
        self.stream.write(data)
        self.crc = zlib.crc32(data, self.crc)
        self.at += len(data)

    def array(self, values):
        if sys.byteorder != "little":
            values = array(values.typecode, values)
            values.byteswap()
        self.write(memoryview(values).cast("B"))


def write(stream, folder, generation):
    """Writes the file for the folder's index as it stands; the offset of its names in it."""
    index = folder.index
    positions, bases, ids = index.positions, index.bases, index.ids
    bases.merge()
    ids.merge()
    path = os.fsencode(os.path.abspath(folder.root))
    extra = json.dumps({"odd": list(index.odd_names.items()), "bases": list(index.base_overflow.items()),
                        "ids": list(index.id_overflow.items()), "hash": HASH_MODULUS}, ensure_ascii=True).encode()
    (new_ns, new_ino), (cur_ns, cur_ino) = folder.stamps
    writer = _Writer(stream)
    writer.write(_HEADER.pack(MAGIC, VERSION, generation, new_ns, new_ino, cur_ns, cur_ino, folder.scanned_ns,
                              index.next_number, index.unread, folder.id_cursor, len(index.order), len(index.names),
                              len(bases.keys), len(ids.keys), len(path), len(extra)))
    writer.array(index.order)
    writer.array(positions.values)
    names_at = writer.at
    for piece in index.names.chunks():
        writer.write(piece)
    for values in (bases.keys, bases.values, ids.keys, ids.values):
        writer.array(values)
    writer.write(path)
    writer.write(extra)
    stream.write(_CHECKSUM.pack(writer.crc))
    return names_at


def encode(folder, generation):
    """The file's bytes for the folder's index as it stands."""
    stream = io.BytesIO()
    write(stream, folder, generation)
    return stream.getvalue()


def decode(data, root):
    """(index, stamps, scan time, Message-ID cursor, generation) from the file's bytes;
    Damaged when they are not a sound index of the folder at root."""
    return _decode(_Bytes(data), root)


def _decode(source, root):
    if source.size < _HEADER.size + _CHECKSUM.size:
        raise Damaged("truncated")
    reader = _Reader(source)
    fields = _HEADER.unpack(reader.bytes(_HEADER.size))
    (magic, version, generation, new_ns, new_ino, cur_ns, cur_ino, scanned_ns, next_number, unread,
     id_cursor, count, names_size, base_count, id_count, path_size, extra_size) = fields
    if magic != MAGIC:
        raise Damaged("not an index")
    if version != VERSION:
        raise Damaged("version %d" % version)
    size = (_HEADER.size + count * 12 + names_size + (base_count + id_count) * 12 + path_size + extra_size
            + _CHECKSUM.size)
    if source.size != size:
        raise Damaged("truncated" if source.size < size else "overlong")
    order = reader.array("I", count)
    packed = reader.array("Q", count)
    names = reader.names(names_size)
    try:
        base_keys = reader.array("Q", base_count)
        base_values = reader.array("I", base_count)
        id_keys = reader.array("Q", id_count)
        id_values = reader.array("I", id_count)
        path = reader.bytes(path_size)
        extra_data = reader.bytes(extra_size)
        if reader.crc != _CHECKSUM.unpack(source.read(reader.at, _CHECKSUM.size))[0]:
            raise Damaged("checksum")
        if path != os.fsencode(os.path.abspath(root)):
            raise Damaged("another folder's index")
        try:
            extra = json.loads(extra_data)
            odd_names = {int(number): relative for number, relative in extra["odd"]}
            base_overflow = {base: int(number) for base, number in extra["bases"]}
            id_overflow = {message_id: int(number) for message_id, number in extra["ids"]}
            modulus = extra["hash"]
        except (ValueError, KeyError, TypeError) as error:
            raise Damaged("irregular entries: %s" % error) from None
        if modulus != HASH_MODULUS:
            raise Damaged("hashes of another platform")
        _check(order, packed, len(names), next_number, unread, odd_names, (base_values, id_values))
    except Damaged:
        names.close()
        raise

    index = MailIndex(PackedTables(NumberTable(order, packed), HashTable(base_keys, base_values),
                                   HashTable(id_keys, id_values)))
    index.names = names
    index.odd_names = odd_names
    index.base_overflow = base_overflow
    index.id_overflow = id_overflow
    index.next_number = next_number
    index.unread = unread
    return index, ((new_ns, new_ino), (cur_ns, cur_ino)), scanned_ns, id_cursor, generation


def _check(order, packed, names_size, next_number, unread, odd_names, number_arrays):
    """What the checksum cannot vouch for: a file written to pass it must still not name a
    path outside the folder, point outside the names, or break the order the index bisects."""
    if order and (order[-1] >= next_number or any(map(ge, order, islice(order, 1, None)))):
        raise Damaged("order")
    if packed and max(packed) >> 8 >= names_size:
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
            descriptor = os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)
        except FileNotFoundError:
            return False
        except OSError as error:
            print("The message index %s cannot be read (%s); the folder is scanned." % (self.path, error))
            return False
        try:
            index, stamps, scanned_ns, id_cursor, generation = _decode(_File(descriptor), folder.root)
        except OSError as error:
            print("The message index %s cannot be read (%s); the folder is scanned." % (self.path, error))
            return False
        except Damaged as error:
            print("The message index %s is not usable (%s); it is rebuilt." % (self.path, error))
            return False
        finally:
            os.close(descriptor)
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
        names = folder.index.names
        try:
            private.makedirs(directory)
            # A file of its own: another Core on the same Maildir may be saving too.
            handle, temporary = tempfile.mkstemp(dir=directory, prefix=".", suffix=".tmp")
            with open(handle, "wb", closefd=False) as stream:
                names_at = write(stream, folder, self.generation + 1)
            os.replace(temporary, self.path)
        except (OSError, ValueError) as error:
            print("The message index %s cannot be saved: %s" % (self.path, error))
            if temporary is not None:
                os.close(handle)
                try:
                    os.remove(temporary)
                except OSError:
                    pass
            return
        if len(names) >= FILE_NAMES:
            # The names are now in the file written (whoever replaces it later): read from there.
            folder.index.names = Names(descriptor=handle, start=names_at, size=len(names))
            names.close()
            del names
            give_back()
        else:
            os.close(handle)
        self.generation += 1
        self.saved = state


def open_folder(folder, data_directory):
    """Fills a new folder's index from its saved copy, brought up to date with the disk, or by a
    scan. Returns the folder's store, whose save() the caller runs once the list is shown."""
    store = Store(data_directory, folder.root)
    if not store.load(folder) or folder.outside_change():
        folder.refresh()
        if len(folder.index.names) >= FILE_NAMES:
            give_back()
    return store


def give_back():
    """Hands the memory freed back to the system. Building a large index frees a hundred
    megabytes in pieces among a few that live on, which glibc's malloc keeps otherwise."""
    try:
        import ctypes
        trim = ctypes.CDLL(None).malloc_trim
    except (ImportError, OSError, AttributeError):
        return
    trim(0)
