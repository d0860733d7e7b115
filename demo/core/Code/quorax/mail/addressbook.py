"""The addresses of the person's mail, for completing To, Cc and Bcc: every sender and recipient
seen, ranked by how often and how recently. Built in the Core's idle steps from the messages'
headers, folder by folder; a query looks only at the entries whose words start with the same
two letters, so it stays fast at a hundred thousand messages."""
import heapq
import math
import time

from . import addresses, mime, render

# A year-old address weighs half of one seen today.
HALF_LIFE_DAYS = 365.0
RESULT_LIMIT = 20


def _words(name, address):
    """The lower-case words a typed text may start: the address, its local part's pieces, the
    domain, and each word of the name."""
    lowered = address.lower()
    local, _, domain = lowered.partition("@")
    words = {lowered, domain}
    for separator in "._-+":
        local = local.replace(separator, " ")
    words.update(local.split())
    words.update(name.lower().replace('"', " ").split())
    return [word for word in words if word]


class AddressBook:
    def __init__(self):
        # Lower-case address -> [name, address, count, latest time].
        self.entries = {}
        # First one and two letters of a word -> the addresses with such a word.
        self.starts = {}
        self.words = {}

    def __len__(self):
        return len(self.entries)

    def add(self, found, when):
        """found: [{"name", "address"}] of one message; when: its time (seconds)."""
        for entry in found:
            address = entry.get("address", "")
            if "@" not in address or len(address) > 320:
                continue
            key = address.lower()
            known = self.entries.get(key)
            if known is None:
                self.entries[key] = [entry.get("name", ""), address, 1, when]
                self._index(key, entry.get("name", ""), address)
                continue
            known[2] += 1
            if when >= known[3]:
                known[3] = when
                known[1] = address
                if entry.get("name") and entry["name"] != known[0]:
                    known[0] = entry["name"]
                    self._index(key, known[0], address)

    def _index(self, key, name, address):
        words = _words(name, address)
        for word in self.words.get(key, ()):
            for start in (word[:1], word[:2]):
                self.starts[start].discard(key)
        self.words[key] = words
        for word in words:
            for start in (word[:1], word[:2]):
                self.starts.setdefault(start, set()).add(key)

    def add_message(self, path, fallback_time):
        head = render.read_head(path)
        when = render.summary_of(head, fallback_time)["time"] or fallback_time
        found = []
        for name in ("From", "To", "Cc", "Reply-To"):
            found.extend(addresses.parse(name, mime.raw_header(head, name)))
        self.add(found, when)

    def complete(self, text, count=8, now=None):
        """The best [{"name", "address"}] whose address or name has a word starting with text."""
        typed = text.strip().lower()
        if not typed:
            return []
        candidates = self.starts.get(typed[:2], ())
        now = time.time() if now is None else now
        scored = []
        for key in candidates:
            if len(typed) > 2 and not any(word.startswith(typed) for word in self.words[key]):
                continue
            name, address, seen, latest = self.entries[key]
            age_days = max(0.0, (now - latest) / 86400.0)
            scored.append((math.log1p(seen) + 2.0 * 0.5 ** (age_days / HALF_LIFE_DAYS), latest, key))
        best = heapq.nlargest(max(1, min(count, RESULT_LIMIT)), scored)
        return [{"name": self.entries[key][0], "address": self.entries[key][1]} for _, _, key in best]
