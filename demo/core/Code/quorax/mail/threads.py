"""Conversations: messages grouped by the Message-IDs that References and In-Reply-To name, with
the subject as a fallback for a reply that names none.

Every message and every Message-ID it names is a node; a message is joined to its own ID and to
each ID it names, so replies whose common original is missing (never received, deleted) still
meet at that ID. A message naming no ID whose subject is a reply's ("Re: Lunch") joins the
latest earlier conversation with that subject; a subject alone never joins two messages that
are not replies, as many unrelated messages share one ("Weekly digest").
"""
import re

# Reply and forward prefixes in the common languages, with an optional count ("Re[2]:"), and
# list tags ("[team]") that mailing lists put before them.
_PREFIX = re.compile(r"^\s*(?:\[[^\]]{1,40}\]\s*|(?:re|aw|sv|antw|vs|ref|fwd?|wg|tr)(?:\s*\[\d+\]|\s*\(\d+\))?\s*:\s*)",
                     re.I)
_REPLY = re.compile(r"^\s*(?:\[[^\]]{1,40}\]\s*)?(?:re|aw|sv|antw|vs|ref)(?:\s*\[\d+\]|\s*\(\d+\))?\s*:", re.I)
_SPACE = re.compile(r"\s+")
_MESSAGE_ID = re.compile(r"<[^<>\s]+>")


def base_subject(subject):
    """The subject without reply and forward prefixes, spaces collapsed, in lower case."""
    text = subject or ""
    while True:
        stripped = _PREFIX.sub("", text, count=1)
        if stripped == text:
            break
        text = stripped
    return _SPACE.sub(" ", text).strip().lower()


def is_reply(subject):
    return bool(_REPLY.match(subject or ""))


def message_ids(text):
    """The Message-IDs a References or In-Reply-To header names, in order."""
    return _MESSAGE_ID.findall(text or "")


class _Union:
    def __init__(self):
        self.parent = {}

    def find(self, node):
        parent = self.parent.setdefault(node, node)
        while parent != node:
            grand = self.parent[parent]
            self.parent[node] = grand
            node, parent = parent, grand
        return node

    def join(self, one, other):
        one, other = self.find(one), self.find(other)
        if one != other:
            self.parent[other] = one


def conversations(messages):
    """messages: (key, time, Message-ID, [IDs it names], subject) each. Returns the groups of
    keys, each in (time, key) order; the groups in the order of their first messages."""
    union = _Union()
    orphans = []
    for key, _, own, named, subject in messages:
        node = ("m", key)
        union.find(node)
        if own:
            union.join(("i", own), node)
        for message_id in named:
            if message_id != own:
                union.join(("i", message_id), node)
        if not named and is_reply(subject):
            orphans.append((key, subject))
    if orphans:
        times = {key: time for key, time, _, _, _ in messages}
        by_subject = {}
        for key, time, _, _, subject in sorted(messages, key=lambda entry: (entry[1], entry[0])):
            by_subject.setdefault(base_subject(subject), []).append((time, key))
        for key, subject in orphans:
            earlier = [other for time, other in by_subject.get(base_subject(subject), ())
                       if other != key and (time, other) < (times[key], key)]
            if earlier and base_subject(subject):
                union.join(("m", earlier[-1]), ("m", key))
    groups = {}
    for key, time, _, _, _ in sorted(messages, key=lambda entry: (entry[1], entry[0])):
        groups.setdefault(union.find(("m", key)), []).append(key)
    return list(groups.values())
