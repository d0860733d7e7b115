"""One Maildir folder as the UI sees it: its message index kept in step with the disk, the
summaries of its list and its Message-IDs, read a slice at a time."""
import os
import time
from bisect import bisect_left

from . import listing, maildir, render
from .index import MailIndex

SUMMARY_CACHE_LIMIT = 2000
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

    def path(self, number):
        relative = self.index.relative_path(number)
        return None if relative is None else os.path.join(self.root, relative)

    # Keeping the index in step with the disk.
    def refresh(self):
        """Rescans new/ and cur/: (numbers of new messages, whether known ones changed)."""
        index = self.index
        self.scanned_ns = time.time_ns()
        self.stamps = maildir.directory_stamps(self.root)
        try:
            new, cur = maildir.listing(self.root)
        except OSError as error:
            # Shown as it was: a folder that cannot be read has not lost its messages.
            print("The folder %s cannot be read: %s" % (self.root, error.strerror or error))
            return [], False
        if index.empty_packed():
            numbers = listing.index_listing(index, new, cur)
            if numbers is not None:
                return numbers, False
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
                summary = render.summary_of(render.read_head(path), int(os.stat(path).st_mtime))
            except (OSError, TypeError):
                return None
            if len(self.summaries) >= SUMMARY_CACHE_LIMIT:
                self.summaries.clear()
            self.summaries[number] = summary
        flags = self.index.flags(number)
        return dict(summary, number=number, unread=not flags & maildir.SEEN,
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
