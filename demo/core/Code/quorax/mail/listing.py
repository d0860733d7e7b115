"""A folder indexed from scratch straight from the names new/ and cur/ list, in passes over all
of them that run at C speed (map, join, sort) instead of Python code per message: the same
numbers, flags and tables as the scan that matches each name and adds it.

The scan orders arrivals by the delivery time a unique name starts with, then by name. When
every name starts with ASCII digits of one length, that order is the names' own text order;
with several lengths and no leading zero, it is the text order within each length, shorter
first. Anything else (a name without such digits, a unique part listed twice, two with one
hash) is left to the scan, which has the rules for it.

ASCII names (the rule) are read as bytes, as os.scandir lists them, a slice at a time, each
with a byte that tells its directory: a million names are then a million small bytes objects,
sorted as they are, never a million texts beside lists of their parts, which was most of the
memory of a first open. Other names are listed whole (index_names).
"""
import os
import re
from array import array
from itertools import compress, count, islice, repeat
from operator import and_, attrgetter, itemgetter

from . import maildir

# Arrival digits compared as text: int() reads no more, and times have 10.
MAX_DIGITS = 18
# Names read from a directory, or turned into the index, at a time.
SLICE = 65536
# What ends each name read: its directory. Below every character a name has, so a name sorts
# before the longer ones it starts, as texts do.
TAGS = ((b"\x01", "new"), (b"\x02", "cur"))
_TAG_BYTES = b"\x01\x02"
# What follows a unique part in a name read: its info part (from the first colon), its tag and
# the NUL after it.
_ENDING = re.compile(rb"[:\x01\x02][^\0]*\0")
_AFTER_BASE = re.compile(rb"[:\x01\x02][^\0]*")
# Between NULs: digits of more than one character that start with a zero.
_LEADING_ZERO = re.compile(rb"(?:^|\0)0[0-9]")


def arrival_order(names):
    """Indexes into names in arrival order, or None when their digits do not give it as text."""
    if not names:
        return []
    prefixes = list(map(itemgetter(0), map(str.partition, names, repeat("."))))
    digits = "".join(prefixes)
    if not (digits.isascii() and digits.isdigit()):
        return None
    lengths = list(map(len, prefixes))
    shortest, longest = min(lengths), max(lengths)
    if not shortest or longest > MAX_DIGITS:
        return None
    order = sorted(range(len(names)), key=names.__getitem__)
    if shortest != longest:
        if "0" in "".join(map(itemgetter(0), prefixes)) and any(
                prefix[0] == "0" and len(prefix) > 1 for prefix in prefixes):
            return None
        order.sort(key=lengths.__getitem__)
    return order


def _bits(subdir, suffixes):
    """The flag bits of names in subdir from what follows their unique parts: worked out once
    for each such ending, as the canonical name is built from that part alone."""
    table = {suffix: maildir.flags_of(subdir, "x" + suffix) for suffix in set(suffixes)}
    return list(map(table.__getitem__, suffixes))


def index_listing(index, root):
    """Fills the empty packed index with the messages named in root's new/ and cur/; their
    numbers, or None (the index untouched) when the listing needs the scan's own rules."""
    listed = _read(root)
    if listed is None:
        return index_names(index, *maildir.listing(root))
    total = len(listed)
    if total and not _one_length(listed):
        lengths = _lengths(listed)
        if lengths is None:
            return None
        (shortest, longest), leading_zero = lengths
        if not shortest or longest > MAX_DIGITS or shortest != longest and leading_zero:
            return None
        listed.sort(key=_digits_length)
    text = bytearray()
    bits = array("B")
    odd = {}
    subdirs = dict(TAGS)
    number = 1
    while listed:
        names = listed[:SLICE]
        # Each name goes as soon as it is in the buffers.
        del listed[:SLICE]
        joined = b"\0".join(names) + b"\0"
        # What follows each unique part, with the directory's tag: its flags, worked out once each.
        endings = _ENDING.findall(joined)
        table = {ending: maildir.flags_of(subdirs[ending[-2:-1]], "x" + ending[:-2].decode("ascii"))
                 for ending in set(endings)}
        found = list(map(table.__getitem__, endings))
        for at in compress(count(number), map(and_, found, repeat(maildir.ODD_NAME))):
            name = names[at - number]
            odd[at] = subdirs[name[-1:]] + "/" + name[:-1].decode("ascii")
        bits.extend(found)
        text += _AFTER_BASE.sub(b"", joined)
        number += len(names)
    # A unique part listed twice has one hash: no table is made, and the scan keeps the first.
    if not index.fill_encoded(text, total, bits, odd.__getitem__, overflow=False):
        return None
    return list(range(1, total + 1))


def _read(root):
    """The names of root's message files as bytes, each ended by its directory's tag, sorted;
    None when one is not ASCII (or has a tag in it). OSError as maildir.listing raises it."""
    listed = []
    for tag, subdir in TAGS:
        for names in _slices(os.path.join(os.fsencode(root), subdir.encode())):
            joined = b"\0".join(names)
            if not joined.isascii() or b"\x01" in joined or b"\x02" in joined:
                return None
            listed += map(bytes.__add__, names, repeat(tag))
    listed.sort()
    return listed


def _slices(directory):
    """The names of the message files in directory, SLICE at a time; none when it is missing
    (as maildir.listing)."""
    try:
        found = os.scandir(directory)
    except FileNotFoundError:
        return
    with found:
        while True:
            names = list(map(attrgetter("name"), islice(found, SLICE)))
            if not names:
                return
            yield [name for name in names if name[:1] != b"."]


def _one_length(listed):
    """Whether every name starts with arrival digits of the first one's length (the rule)."""
    length = len(listed[0].partition(b".")[0].rstrip(_TAG_BYTES))
    if not 0 < length <= MAX_DIGITS:
        return False
    rule = re.compile(rb"(?:[0-9]{%d}(?:\.[^\0]*)?[\x01\x02]\0)*" % length)
    return all(rule.fullmatch(b"\0".join(islice(listed, at, at + SLICE)) + b"\0")
               for at in range(0, len(listed), SLICE))


def _lengths(listed):
    """((shortest, longest) arrival digits, whether one of several digits starts with 0), or
    None when a name does not start with digits."""
    shortest, longest, leading_zero = MAX_DIGITS + 1, 0, False
    for at in range(0, len(listed), SLICE):
        names = islice(listed, at, at + SLICE)
        digits = list(map(bytes.rstrip, map(itemgetter(0), map(bytes.partition, names, repeat(b"."))),
                          repeat(_TAG_BYTES)))
        run = b"\0".join(digits)
        if not run.replace(b"\0", b"").isdigit():
            return None
        lengths = list(map(len, digits))
        shortest, longest = min(shortest, min(lengths)), max(longest, max(lengths))
        leading_zero = leading_zero or _LEADING_ZERO.search(run) is not None
    return (shortest, longest), leading_zero


def _digits_length(name):
    return len(name.partition(b".")[0].rstrip(_TAG_BYTES))


def index_names(index, new, cur):
    """index_listing of the names new/ and cur/ listed, given whole."""
    names = new + cur
    order = arrival_order(names)
    if order is None:
        return None
    bases = list(map(itemgetter(0), map(str.partition, names, repeat(":"))))
    suffixes = list(map(str.removeprefix, names, bases))
    bits = _bits("new", suffixes[:len(new)]) + _bits("cur", suffixes[len(new):])
    del suffixes

    def relative(number):
        at = order[number - 1]
        return ("new/" if at < len(new) else "cur/") + names[at]

    bases = list(map(bases.__getitem__, order))
    bits = list(map(bits.__getitem__, order))
    # A unique part listed twice has one hash: no table is made, and the scan keeps the first.
    if not index.fill(bases, bits, relative, overflow=False):
        return None
    return list(range(1, len(names) + 1))
