"""The message index's three tables in packed arrays, about 12 bytes per entry, where a hash
table record costs seven times that: keys sorted in one array, values in a parallel one, found
with bisect (C speed). The arrays are what the on-disk index stores, so loading it is a copy.

Numbers only grow, so `positions` appends. The hash tables take new keys into a small dict
that is merged into the arrays once it holds MERGE_AT keys (a dict entry costs several times an
array's, so it is kept small), and mark a deleted key's value 0 (numbers start at 1). A merge
copies the arrays once, slice by slice, and builds no object per key it keeps.
"""
from array import array
from bisect import bisect_left
from itertools import compress, repeat

MERGE_AT = 65536


class NumberTable:
    """number -> 64-bit value; the numbers ascend with their insertion, as the index gives them."""

    def __init__(self, keys=None, values=None):
        self.keys = keys if keys is not None else array("I")
        self.values = values if values is not None else array("Q")

    def _slot(self, key):
        keys = self.keys
        at = bisect_left(keys, key)
        return at if at < len(keys) and keys[at] == key else -1

    def __len__(self):
        return len(self.keys)

    def __contains__(self, key):
        return self._slot(key) >= 0

    def get(self, key, default=None):
        at = self._slot(key)
        return self.values[at] if at >= 0 else default

    def __getitem__(self, key):
        at = self._slot(key)
        if at < 0:
            raise KeyError(key)
        return self.values[at]

    def __setitem__(self, key, value):
        keys = self.keys
        if not keys or key > keys[-1]:
            keys.append(key)
            self.values.append(value)
            return
        at = bisect_left(keys, key)
        if keys[at] == key:
            self.values[at] = value
        else:
            keys.insert(at, key)
            self.values.insert(at, value)

    def __delitem__(self, key):
        at = self._slot(key)
        if at < 0:
            raise KeyError(key)
        del self.keys[at]
        del self.values[at]


class HashTable:
    """64-bit hash -> number (never 0)."""

    def __init__(self, keys=None, values=None):
        self.keys = keys if keys is not None else array("Q")
        self.values = values if values is not None else array("I")
        self.recent = {}

    def _slot(self, key):
        keys = self.keys
        at = bisect_left(keys, key)
        return at if at < len(keys) and keys[at] == key and self.values[at] else -1

    def get(self, key, default=None):
        value = self.recent.get(key)
        if value is not None:
            return value
        keys = self.keys
        if keys:
            at = bisect_left(keys, key)
            if at < len(keys) and keys[at] == key and self.values[at]:
                return self.values[at]
        return default

    def __contains__(self, key):
        return self.get(key) is not None

    def __setitem__(self, key, value):
        keys = self.keys
        if keys:
            at = bisect_left(keys, key)
            if at < len(keys) and keys[at] == key:
                self.values[at] = value
                return
        recent = self.recent
        recent[key] = value
        if len(recent) >= MERGE_AT:
            self.merge()

    def __delitem__(self, key):
        if self.recent.pop(key, None) is not None:
            return
        at = self._slot(key)
        if at < 0:
            raise KeyError(key)
        self.values[at] = 0

    def merge(self):
        """Moves the recent keys into the arrays, dropping deleted ones."""
        deleted = 0 in self.values
        if not self.recent and not deleted:
            return
        keys, values = self.keys, self.values
        if deleted:
            keys, values = array("Q", compress(keys, values)), array("I", compress(values, values))
        # Recent keys are never in the arrays: __setitem__ sets those in place.
        added = sorted(key for key, value in self.recent.items() if value)
        merged_keys, merged_values = array("Q"), array("I")
        start = 0
        for at, key in zip(map(bisect_left, repeat(keys), added), added):
            merged_keys += keys[start:at]
            merged_values += values[start:at]
            merged_keys.append(key)
            merged_values.append(self.recent[key])
            start = at
        merged_keys += keys[start:]
        merged_values += values[start:]
        self.keys, self.values = merged_keys, merged_values
        self.recent = {}


class PackedTables:
    def __init__(self, positions=None, bases=None, ids=None):
        self.positions = NumberTable() if positions is None else positions
        self.bases = HashTable() if bases is None else bases
        self.ids = HashTable() if ids is None else ids
