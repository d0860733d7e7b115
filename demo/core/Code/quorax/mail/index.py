"""The message index: which file each message number names, its flags, and Message-ID lookups.

Numbers are given in arrival order and never reused, so the newest messages have the highest
numbers and a page of the list is a slice of `order` read backwards. Per message the index
keeps three table entries of two numbers each, held without a Python object per key or value
(packed arrays by default, the form the on-disk index stores; fixhash tables or dicts if given):

    positions  number -> offset of its unique name in `names` << 8 | flag bits
    bases      hash of the unique name -> number (for matching a rescan to known messages)
    ids        hash of the Message-ID -> number

A hash lookup is checked against the real name (or, for Message-IDs, by the caller against the
file), and the few keys whose hash another key already holds go to small overflow dicts. Names
not in their canonical form for their flags (keyword letters, say) are kept whole in `odd_names`.
On packed tables `order` is the positions table's own array of numbers, not a copy.

The unique names are the largest part of an index and the least used (a page reads fifty of
them): those of a large saved index stay in its file, read a name at a time (`Names`).
"""
import os
import sys
from array import array
from bisect import bisect_left
from collections import Counter
from itertools import accumulate, compress, count, islice, repeat
from operator import and_, eq, lshift, or_, rshift

from . import maildir
from .packed import HashTable, NumberTable, PackedTables

# What key hashes are reduced by; saved tables are only valid where it is the same.
HASH_MODULUS = sys.hash_info.modulus


def key_hash(text):
    """The same in every process (a str's own hash is seeded per process, and the tables are
    saved): the text's UTF-8 bytes read as one integer, hashed as integers are."""
    try:
        data = text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        data = text.encode("utf-8", "surrogatepass")
    return hash(int.from_bytes(data, "little"))


def key_hashes(encoded):
    """key_hash of each text, given as its bytes (surrogateescape), at C speed."""
    return map(hash, map(int.from_bytes, encoded, repeat("little")))


class FixhashTables:
    """The three tables as fixhash types."""

    def __init__(self):
        import fixhash
        self.positions = fixhash.uint64_uint64()
        self.bases = fixhash.uint64_uint64()
        self.ids = fixhash.uint64_uint64()


class DictTables:
    """The same three tables as plain dicts, for comparison."""

    def __init__(self):
        self.positions = {}
        self.bases = {}
        self.ids = {}


class Names:
    """The unique names, each ended by a NUL, found by offset: those of a saved index read from
    its file when asked (kept open, so a newer save that replaces it changes nothing here),
    those added since in memory after them."""

    # No file name is longer (NAME_MAX), so one read finds the end of any.
    LONGEST = 256

    def __init__(self, data=b"", descriptor=None, start=0, size=0):
        self.descriptor = descriptor
        self.start = start
        self.size = size if descriptor is not None else 0
        self.tail = data if isinstance(data, bytearray) else bytearray(data)

    def __len__(self):
        return self.size + len(self.tail)

    def __bytes__(self):
        return b"".join(self.chunks())

    def __iadd__(self, data):
        self.tail += data
        return self

    def __del__(self):
        self.close()

    def close(self):
        descriptor, self.descriptor = self.descriptor, None
        if descriptor is not None:
            os.close(descriptor)

    def name(self, offset):
        """The bytes of the name at offset, without its NUL."""
        if offset >= self.size:
            offset -= self.size
            return bytes(self.tail[offset:self.tail.index(0, offset)])
        data = os.pread(self.descriptor, min(self.LONGEST, self.size - offset), self.start + offset)
        end = data.find(b"\0")
        if end < 0:
            raise ValueError("a name without its end")
        return data[:end]

    def chunks(self, size=1 << 20):
        """The bytes of every name, a piece at a time."""
        for at in range(0, self.size, size):
            piece = os.pread(self.descriptor, min(size, self.size - at), self.start + at)
            if not piece:
                raise OSError("the index file is shorter than it was")
            yield piece
        yield bytes(self.tail)


def default_tables():
    """Packed arrays: a fraction of the memory of hash table records, and the on-disk form."""
    return PackedTables()


class MailIndex:
    def __init__(self, tables=None):
        tables = tables or default_tables()
        self.positions = tables.positions
        self.bases = tables.bases
        self.ids = tables.ids
        self.names = Names()
        # On packed tables the numbers of positions are the order itself.
        self.order = self.positions.keys if isinstance(self.positions, NumberTable) else array("I")
        self.odd_names = {}
        self.base_overflow = {}
        self.id_overflow = {}
        self.next_number = 1
        self.unread = 0

    def __len__(self):
        return len(self.order)

    # Reading.
    def flags(self, number):
        packed = self.positions.get(number)
        return None if packed is None else packed & 0xFF

    def base(self, number):
        packed = self.positions.get(number)
        if packed is None:
            return None
        return self.names.name(packed >> 8).decode("utf-8", "surrogateescape")

    def relative_path(self, number):
        """The file of a message below the Maildir ("cur/<name>"), or None for an unknown number."""
        packed = self.positions.get(number)
        if packed is None:
            return None
        bits = packed & 0xFF
        if bits & maildir.ODD_NAME:
            return self.odd_names[number]
        return maildir.canonical_name(self.base(number), bits)

    def page(self, offset, count):
        """Numbers of the list page, newest first."""
        end = len(self.order) - max(0, offset)
        start = max(0, end - max(0, count))
        return list(reversed(self.order[start:end])) if end > 0 else []

    def number_of_base(self, base):
        number = self.base_overflow.get(base)
        if number is not None:
            return number
        number = self.bases.get(key_hash(base))
        if number is not None and self.base(number) == base:
            return number
        return None

    def number_candidates_of_id(self, message_id):
        """Numbers that may carry this Message-ID, to be checked against their files."""
        found = [self.id_overflow[message_id]] if message_id in self.id_overflow else []
        number = self.ids.get(key_hash(message_id))
        if number is not None and number in self.positions:
            found.append(number)
        return found

    # Changing.
    def add(self, subdir, name):
        """Adds a message file; its number, which is higher than every number given before."""
        base, _ = maildir.split_name(name)
        bits = maildir.flags_of(subdir, name)
        number = self.next_number
        self.next_number += 1
        offset = len(self.names)
        self.names += base.encode("utf-8", "surrogateescape") + b"\0"
        self.positions[number] = offset << 8 | bits
        if bits & maildir.ODD_NAME:
            self.odd_names[number] = subdir + "/" + name
        hashed = key_hash(base)
        holder = self.bases.get(hashed)
        if holder is not None and holder in self.positions and holder != number:
            self.base_overflow[base] = number
        else:
            self.bases[hashed] = number
        if self.order is not getattr(self.positions, "keys", None):
            self.order.append(number)
        if not bits & maildir.SEEN:
            self.unread += 1
        return number

    def add_all(self, entries):
        """add() for each (subdir, name) in turn; their numbers. An empty index on packed tables
        (a folder indexed from scratch) is filled in a few passes over all of them instead."""
        if not self.empty_packed():
            return [self.add(subdir, name) for subdir, name in entries]
        bases = [name.partition(":")[0] for _, name in entries]
        # A name's flags follow from its directory and what follows its unique part alone (the
        # canonical form is built from that part): worked out once for each such pair.
        known = {}
        bits = []
        for (subdir, name), base in zip(entries, bases):
            key = subdir, name[len(base):]
            flags = known.get(key)
            if flags is None:
                flags = known[key] = maildir.flags_of(subdir, name)
            bits.append(flags)
        self.fill(bases, bits, lambda number: "/".join(entries[number - 1]))
        return list(range(1, len(entries) + 1))

    def fill(self, bases, bits, relative, overflow=True):
        """Makes an empty packed index hold the messages numbered 1, 2, ... with these unique
        parts and flag bits, as add() would; relative(number) gives the path of those with
        ODD_NAME. With overflow false, it does nothing and returns False when two unique parts
        have one hash (the caller has its own rule for a part listed twice)."""
        text = "".join(map("%s\0".__mod__, bases)).encode("utf-8", "surrogateescape")
        return self.fill_encoded(text, len(bases), bits, relative, overflow)

    def fill_encoded(self, text, total, bits, relative, overflow=True):
        """fill() with the unique parts given as their bytes (surrogateescape), each ended by a
        NUL, read a slice at a time: no object per message is kept beyond the table's sort. A
        bytearray becomes the index's own names, not copied."""
        hashes = array("Q")
        lengths = array("I")
        if total:
            for parts in _pieces(text, len(text) - 1):
                hashes.extend(key_hashes(parts))
                lengths.extend(map(len, parts))
        table = _sorted_table(hashes)
        if table is None and not overflow:
            return False
        numbers = range(1, total + 1)
        self.names = Names(text)
        offsets = accumulate(map((1).__add__, lengths), initial=0)
        del lengths
        self.positions.keys = array("I", numbers)
        self.positions.values = array("Q", map(or_, map(lshift, offsets, repeat(8)), bits))
        self.odd_names = {number: relative(number)
                          for number in compress(numbers, map(and_, bits, repeat(maildir.ODD_NAME)))}
        if table is None:
            # The first message with a hash holds it; a later one with the same hash (another
            # name) goes to the overflow, as add() does.
            holders = dict(zip(reversed(hashes), reversed(numbers)))
            self.base_overflow = {self.base(number): number
                                  for number, hashed in zip(numbers, hashes) if holders[hashed] != number}
            keys = sorted(holders)
            table = array("Q", keys), array("I", map(holders.__getitem__, keys))
        self.bases.keys, self.bases.values = table
        self.order = self.positions.keys
        self.next_number = total + 1
        self.unread = sum(times for flags, times in Counter(bits).items() if not flags & maildir.SEEN)
        return True

    def empty_packed(self):
        return (self.next_number == 1 and isinstance(self.positions, NumberTable) and not self.positions.keys
                and isinstance(self.bases, HashTable) and not self.bases.keys and not self.bases.recent)

    def rename(self, number, relative):
        """Records that the message's file is now relative (same unique name, other flags)."""
        packed = self.positions[number]
        old_bits = packed & 0xFF
        subdir, _, name = relative.partition("/")
        bits = maildir.flags_of(subdir, name)
        self.positions[number] = (packed >> 8) << 8 | bits
        if bits & maildir.ODD_NAME:
            self.odd_names[number] = relative
        else:
            self.odd_names.pop(number, None)
        self.unread += bool(old_bits & maildir.SEEN) - bool(bits & maildir.SEEN)

    def remove(self, number):
        packed = self.positions.get(number)
        if packed is None:
            return
        base = self.base(number)
        if not packed & maildir.SEEN:
            self.unread -= 1
        if self.base_overflow.get(base) == number:
            del self.base_overflow[base]
        elif self.bases.get(key_hash(base)) == number:
            del self.bases[key_hash(base)]
        del self.positions[number]
        self.odd_names.pop(number, None)
        if self.order is not getattr(self.positions, "keys", None):
            del self.order[bisect_left(self.order, number)]

    def add_id(self, message_id, number, holder_id=None):
        """Records the Message-ID of a message. When another live message already holds its
        hash, holder_id(holder) gives that message's own ID: the same ID keeps the older
        message, another ID with the same hash goes to the overflow."""
        if not message_id:
            return
        hashed = key_hash(message_id)
        holder = self.ids.get(hashed)
        if holder is None or holder == number or holder not in self.positions:
            self.ids[hashed] = number
        elif holder_id is not None and holder_id(holder) != message_id:
            self.id_overflow.setdefault(message_id, number)


def _pieces(text, stop, size=1 << 20):
    """The NUL-separated parts of text up to stop, in lists of about size bytes."""
    start = 0
    while True:
        end = text.find(b"\0", start + size, stop)
        if end < 0:
            yield text[start:stop].split(b"\0")
            return
        yield text[start:end].split(b"\0")
        start = end + 1


def _sorted_table(hashes):
    """(hashes ascending, the numbers 1, 2, ... they belong to) as arrays, or None when two
    are equal. Sorted as single integers, hash above number: one object each, no pairs."""
    records = sorted(map(or_, map(lshift, hashes, repeat(32)), count(1)))
    keys = array("Q", map(rshift, records, repeat(32)))
    values = array("I", map(and_, records, repeat(0xFFFFFFFF)))
    del records
    if any(map(eq, keys, islice(keys, 1, None))):
        return None
    return keys, values
