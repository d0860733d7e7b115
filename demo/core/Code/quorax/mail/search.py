"""Search over the messages of one folder: subject, addresses and body text, newest first.

The texts of all messages sit in one string, in arrival order, each after a NUL; a query finds
its longest word with `rfind` from the end (C speed, newest first), checks the other words in
that message's own text and stops at the page's limit, so the first results cost a fraction of
a full scan. Removed messages are skipped until a rebuild drops them.
"""
from array import array
from bisect import bisect_right

# The most body text kept per message.
TEXT_LIMIT = 8192
_SEPARATOR = "\0"


class SearchIndex:
    def __init__(self):
        self._joined = ""
        self._pending = []
        self._length = 0
        self.starts = array("Q")
        self.numbers = array("I")
        self.removed = set()

    def __len__(self):
        return len(self.numbers) - len(self.removed)

    def add(self, number, text):
        """Adds a message; numbers come in increasing order."""
        text = text.replace(_SEPARATOR, " ").lower()[:TEXT_LIMIT]
        self.starts.append(self._length + 1)
        self.numbers.append(number)
        self._pending.append(_SEPARATOR + text)
        self._length += len(text) + 1

    def remove(self, number):
        self.removed.add(number)
        if len(self.removed) > 1000 and len(self.removed) * 2 > len(self.numbers):
            self._compact()

    def _text(self):
        if self._pending:
            self._joined += "".join(self._pending)
            self._pending = []
        return self._joined

    def _slice(self, text, slot):
        start = self.starts[slot]
        stop = self.starts[slot + 1] - 1 if slot + 1 < len(self.starts) else len(text)
        return text[start:stop]

    def _compact(self):
        text = self._text()
        kept = [(number, self._slice(text, slot)) for slot, number in enumerate(self.numbers)
                if number not in self.removed]
        self.__init__()
        for number, piece in kept:
            self.add(number, piece)

    def search(self, query, limit):
        """Numbers of the messages holding every word of query, newest first, at most limit."""
        words = sorted(set(query.replace(_SEPARATOR, " ").lower().split()), key=len, reverse=True)
        if not words:
            return []
        text = self._text()
        first, others = words[0], words[1:]
        found = []
        end = len(text)
        while len(found) < limit:
            at = text.rfind(first, 0, end)
            if at < 0:
                break
            slot = bisect_right(self.starts, at) - 1
            number = self.numbers[slot]
            if number not in self.removed and all(word in self._slice(text, slot) for word in others):
                found.append(number)
            end = self.starts[slot] - 1
        return found
