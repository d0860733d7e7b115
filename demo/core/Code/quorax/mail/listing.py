"""A folder indexed from scratch straight from the names new/ and cur/ list, in passes over all
of them that run at C speed (map, join, sort) instead of Python code per message: the same
numbers, flags and tables as the scan that matches each name and adds it.

The scan orders arrivals by the delivery time a unique name starts with, then by name. When
every name starts with ASCII digits of one length, that order is the names' own text order;
with several lengths and no leading zero, it is the text order within each length, shorter
first. Anything else (a name without such digits, a unique part listed twice, two with one
hash) is left to the scan, which has the rules for it.
"""
from itertools import repeat
from operator import itemgetter

from . import maildir

# Arrival digits compared as text: int() reads no more, and times have 10.
MAX_DIGITS = 18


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


def index_listing(index, new, cur):
    """Fills the empty packed index with the messages named in new/ and cur/; their numbers, or
    None (the index untouched) when the listing needs the scan's own rules."""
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
