"""One Maildir folder as the UI sees it: its message index kept in step with the disk, the
summaries of its list in the order asked (by date, sender or subject, as messages or as
conversations) and its Message-IDs, read a slice at a time."""
import os
import time
from array import array
from bisect import bisect_left

from . import listing, maildir, render, threads
from .index import MailIndex

SUMMARY_CACHE_LIMIT = 2000
SORTS = ("date", "sender", "subject")
# Folders larger than this keep only each message's time (8 bytes), not what sorting by sender or
# subject and threading need: their list is by date, as messages.
FACTS_LIMIT = 100000
# Arrival digits longer than this are not a time (a name of another scheme).
TIME_DIGITS = 12
# A directory changed this close before a scan may have changed again within the same
# timestamp, so it is scanned once more.
RACY_NS = 1000000000


class Folder:
    def __init__(self, folder_id, root, tables=None):
        """folder_id: "" for the Maildir itself, else the Maildir++ name without its dot."""
        self.id = folder_id
        self.root = root
        self.index = MailIndex(tables)
        self.stamps = None
        self.scanned_ns = 0
        self.id_cursor = 1
        self.summaries = {}
        # By number: (time, sender key, subject, Message-ID, IDs named), read from the heads
        # newest first; the numbers still to read, oldest first so that pop() gives the newest.
        # facts_done: every message there was had been read once (the list is by date since).
        self.facts = {}
        # By number: the time the list sorts by (0: not read yet).
        self.times = array("q")
        self._todo = None
        self.facts_done = False
        # The orders asked for so far, by sort (and ("conversations", sort)), kept while the
        # messages stay the same: a page of a large folder is then a slice.
        self._orders = {}

    def path(self, number):
        relative = self.index.relative_path(number)
        return None if relative is None else os.path.join(self.root, relative)

    # Keeping the index in step with the disk.
    def refresh(self):
        """Rescans new/ and cur/: (numbers of new messages, whether known ones changed)."""
        arrived, changed = self._rescan()
        if arrived:
            if self._todo is not None:
                self._todo.extend(arrived)
            self._orders.clear()
        return arrived, changed

    def _rescan(self):
        index = self.index
        self.scanned_ns = time.time_ns()
        self.stamps = maildir.directory_stamps(self.root)
        try:
            if index.empty_packed():
                numbers = listing.index_listing(index, self.root)
                if numbers is not None:
                    return numbers, False
            new, cur = maildir.listing(self.root)
        except OSError as error:
            # Shown as it was: a folder that cannot be read has not lost its messages.
            print("The folder %s cannot be read: %s" % (self.root, error.strerror or error))
            return [], False
        seen = bytearray(index.next_number)
        arrived = {}
        changed = False
        # A folder indexed from scratch knows no name: no lookups.
        known = len(index) > 0
        for subdir, name in maildir.entries(new, cur):
            base, _ = maildir.split_name(name)
            number = index.number_of_base(base) if known else None
            if number is None:
                # The same message in new/ and cur/ at once is another client moving it.
                arrived.setdefault(base, (subdir, name))
                continue
            if seen[number]:
                continue
            seen[number] = 1
            relative = subdir + "/" + name
            if index.relative_path(number) != relative:
                index.rename(number, relative)
                changed = True
        for number in [n for n in index.order if not seen[n]]:
            self.forget(number)
            changed = True
        ordered = sorted(arrived.values(), key=lambda entry: (
            maildir.delivery_key(entry[0], entry[1], self.root), entry[1]))
        return index.add_all(ordered), changed

    def forget(self, number):
        self.index.remove(number)
        self.summaries.pop(number, None)
        self.facts.pop(number, None)
        for key in list(self._orders):
            if isinstance(key, tuple):
                del self._orders[key]
            else:
                try:
                    self._orders[key].remove(number)
                except ValueError:
                    pass

    def outside_change(self):
        if self.stamps != maildir.directory_stamps(self.root):
            return True
        return any(stamp and stamp[0] >= self.scanned_ns - RACY_NS for stamp in self.stamps)

    def own_change(self, unchanged_before):
        """After a rename of our own: the new stamps are ours, not news, when nothing else
        had changed before it."""
        if unchanged_before:
            self.stamps = maildir.directory_stamps(self.root)

    # Idle work.
    def fill_ids(self, limit):
        """Reads the Message-IDs of up to limit more messages (all with 0); whether some are left."""
        index = self.index
        at = bisect_left(index.order, self.id_cursor)
        numbers = index.order[at:at + limit] if limit else index.order[at:]
        for number in numbers:
            index.add_id(self.read_id(number), number, self.read_id)
        if numbers:
            self.id_cursor = numbers[-1] + 1
        return at + len(numbers) < len(index.order)

    def fill_facts(self, seconds=None):
        """Reads what the list sorts and threads by for about `seconds` (None: all), newest
        first; whether some are left. The orders are made again once all are read."""
        if self._todo is None:
            self._todo = array("I", self.index.order)
        deadline = None if seconds is None else time.monotonic() + seconds
        todo = self._todo
        rich = self.rich()
        read = False
        while todo:
            number = todo.pop()
            if self._known(number) or number not in self.index.positions:
                continue
            path = self.path(number)
            fallback = self.arrival_time(number, path)
            try:
                facts = render.facts_of(render.read_head(path), fallback)
            except OSError:
                facts = (fallback, "", "", "", ())
            self._set_time(number, facts[0])
            read = True
            if rich:
                self.facts[number] = facts
            if deadline is not None and time.monotonic() >= deadline:
                break
        if not todo and (read or not self.facts_done):
            # The orders are made again with the dates read (those of new mail too).
            self.facts_done = True
            self._orders.clear()
        return bool(todo)

    def rich(self):
        """Whether the folder is small enough to be sorted by sender or subject and threaded."""
        return len(self.index) <= FACTS_LIMIT

    def _known(self, number):
        return number < len(self.times) and self.times[number] != 0

    def _set_time(self, number, moment):
        if number >= len(self.times):
            self.times.extend([0] * (number + 1 - len(self.times)))
        # 0 means "not read": a message of 1970 keeps its place a second later.
        self.times[number] = moment or 1

    def arrival_time(self, number, path=None):
        """The time a message came: the one its name starts with (a delivery's, or the server's
        INTERNALDATE for an account's copy), else its file's."""
        base = self.index.base(number) or ""
        digits = base.split(".", 1)[0]
        if digits.isascii() and digits.isdigit() and len(digits) <= TIME_DIGITS:
            return int(digits)
        try:
            return int(os.stat(path or self.path(number)).st_mtime)
        except (OSError, TypeError):
            return 0

    def time_of(self, number):
        return self.times[number] if self._known(number) else self.arrival_time(number)

    def _text_key(self, number, sort):
        facts = self.facts.get(number)
        if not facts:
            return ""
        return facts[1] if sort == "sender" else threads.base_subject(facts[2])

    def ordered(self, sort="date"):
        """The numbers newest first, or by sender or subject (A to Z, the newest first among equals)."""
        order = self._orders.get(sort)
        if order is None:
            # Stable: among equal times the newest number stays first.
            order = sorted(reversed(self.index.order), key=self.time_of, reverse=True)
            if sort != "date":
                order.sort(key=lambda number: self._text_key(number, sort))
            self._orders[sort] = order
        return order

    def conversations(self, sort="date"):
        """The conversations as lists of numbers (oldest first), the latest conversation first,
        or by the sender or subject of their latest messages."""
        key = ("conversations", sort)
        groups = self._orders.get(key)
        if groups is None:
            entries = []
            for number in self.index.order:
                facts = self.facts.get(number)
                if facts:
                    entries.append((number, facts[0], facts[3], facts[4], facts[2]))
                else:
                    entries.append((number, self.time_of(number), "", (), ""))
            groups = threads.conversations(entries)
            times = {entry[0]: entry[1] for entry in entries}
            groups.sort(key=lambda group: (times[group[-1]], group[-1]), reverse=True)
            if sort != "date":
                groups.sort(key=lambda group: self._text_key(group[-1], sort))
            self._orders[key] = groups
        return groups

    def page(self, offset, count, sort="date", reverse=False, conversations=False):
        """(rows in view, how many rows in all, the sort and conversations kept to): each row the
        numbers of one message or one conversation. Until the folder's dates are all read, it is
        listed as its messages came ("arrival"); a folder too large for more, by date."""
        if not self.facts_done:
            if reverse:
                numbers = list(self.index.order[offset:offset + count])
            else:
                numbers = self.index.page(offset, count)
            return [[number] for number in numbers], len(self.index), "arrival", False
        if not self.rich():
            sort, conversations = "date", False
        rows = self.conversations(sort) if conversations else self.ordered(sort)
        total = len(rows)
        if reverse:
            end = max(0, total - offset)
            chosen = rows[max(0, end - count):end][::-1]
        else:
            chosen = rows[offset:offset + count]
        return [row if conversations else [row] for row in chosen], total, sort, conversations

    def rows(self, groups):
        """Summaries of pages' rows: a conversation's is its latest message's, with how many
        messages it holds, whether any is unread or flagged, and their numbers."""
        latest = self.describe([group[-1] for group in groups])
        by_number = {entry["number"]: entry for entry in latest}
        rows = []
        for group in groups:
            entry = by_number.get(group[-1])
            if entry is None:
                continue
            if len(group) > 1:
                flags = [self.index.flags(number) or 0 for number in group]
                entry = dict(entry, count=len(group), numbers=list(group),
                             unread=any(not bits & maildir.SEEN for bits in flags),
                             unreadCount=sum(1 for bits in flags if not bits & maildir.SEEN),
                             flagged=any(bits & maildir.FLAGGED for bits in flags))
            rows.append(entry)
        return rows

    def read_id(self, number):
        path = self.path(number)
        try:
            return render.message_id_of(render.read_head(path)) if path else ""
        except OSError:
            return ""

    # What the list shows.
    def summary(self, number):
        summary = self.summaries.get(number)
        if summary is None:
            path = self.path(number)
            try:
                summary = render.summary_of(render.read_head(path), self.arrival_time(number, path))
            except (OSError, TypeError):
                return None
            if len(self.summaries) >= SUMMARY_CACHE_LIMIT:
                self.summaries.clear()
            self.summaries[number] = summary
        flags = self.index.flags(number)
        return dict(summary, number=number, folder=self.id, unread=not flags & maildir.SEEN,
                    flagged=bool(flags & maildir.FLAGGED))

    def describe(self, numbers):
        described = [self.summary(number) for number in numbers]
        if None in described:
            # A file moved under us: look again once.
            self.refresh()
            described = [self.summary(number) for number in numbers if number in self.index.positions]
        return [entry for entry in described if entry is not None]

    def counts(self):
        return {"id": self.id, "total": len(self.index), "unread": self.index.unread}
