"""The mailbox the UI looks at: opening the Maildir, answering its requests, watching for mail."""
import os
import shutil
import time
from bisect import bisect_left

from . import drafts, maildir, render
from .index import MailIndex

DEFAULT_MAILDIR = "~/Maildir"
SAMPLE_NAME = "SampleMaildir"
POLL_SECONDS = 1.0
# Message-IDs read per idle step; the first page never waits for them.
IDS_PER_STEP = 500
PAGE_LIMIT = 500
SUMMARY_CACHE_LIMIT = 2000
# New messages described in one "mail.new" push; the count covers the rest.
NEW_DESCRIBED = 20
# A directory changed this close before a scan may have changed again within the same
# timestamp, so it is scanned once more.
RACY_NS = 1000000000


class RequestError(Exception):
    """A request that cannot be answered; the text is shown to the user."""


class MailService:
    def __init__(self, requested_path, data_directory, core_directory, push, tables=None):
        """requested_path: the Maildir the UI asked for, empty for ~/Maildir (or the sample).
        push(name, result): sends a message the UI did not ask for."""
        self.requested = requested_path.strip()
        self.data_directory = data_directory
        self.core_directory = core_directory
        self.push = push
        self.tables = tables
        self.root = None
        self.index = None
        self.opened = False
        self.sample = False
        self.message = ""
        self.stamps = None
        self.scanned_ns = 0
        self.id_cursor = 1
        self.summaries = {}

    # Opening.
    def _choose_root(self):
        """(root or None, is the sample, message for the user)."""
        if self.requested:
            path = os.path.abspath(os.path.expanduser(self.requested))
            if maildir.is_maildir(path):
                return path, False, ""
            if os.path.exists(path):
                return None, False, "%s is not a Maildir: it has no cur and new folders." % path
            return None, False, "There is no Maildir at %s." % path
        path = os.path.expanduser(DEFAULT_MAILDIR)
        if maildir.is_maildir(path):
            return path, False, ""
        copy = os.path.join(self.data_directory, SAMPLE_NAME)
        bundled = os.path.join(self.core_directory, SAMPLE_NAME)
        if not maildir.is_maildir(copy) and maildir.is_maildir(bundled):
            try:
                shutil.copytree(bundled, copy)
            except OSError as error:
                print("Unable to copy the sample Maildir to %s: %s" % (copy, error))
        if maildir.is_maildir(copy):
            return copy, True, ("There is no Maildir at %s: showing a sample mailbox (a copy kept in %s)."
                                % (path, copy))
        return None, False, "There is no Maildir at %s." % path

    def open(self):
        if self.index is None:
            root, sample, message = self._choose_root()
            self.sample, self.message = sample, message
            if root is not None:
                self.root = root
                self.index = MailIndex(self.tables)
                self.refresh()
        self.opened = True
        return self.state()

    def state(self):
        return {
            "state": "ready" if self.index is not None else "missing",
            "path": self.root or "",
            "sample": self.sample,
            "message": self.message,
            "total": len(self.index) if self.index is not None else 0,
            "unread": self.index.unread if self.index is not None else 0,
        }

    def _require(self):
        if self.index is None:
            raise RequestError(self.message or "No mailbox is open.")
        return self.index

    def _path(self, number):
        relative = self.index.relative_path(number)
        return None if relative is None else os.path.join(self.root, relative)

    # Keeping the index in step with the disk.
    def refresh(self):
        """Rescans new/ and cur/: (numbers of new messages, whether known ones changed)."""
        index = self.index
        self.scanned_ns = time.time_ns()
        self.stamps = maildir.directory_stamps(self.root)
        seen = bytearray(index.next_number)
        arrived = {}
        changed = False
        for subdir, name in maildir.scan(self.root):
            base, _ = maildir.split_name(name)
            number = index.number_of_base(base)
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
            index.remove(number)
            self.summaries.pop(number, None)
            changed = True
        ordered = sorted(arrived.values(), key=lambda entry: (
            maildir.delivery_key(entry[0], entry[1], self.root), entry[1]))
        return [index.add(subdir, name) for subdir, name in ordered], changed

    def _outside_change(self):
        if self.stamps != maildir.directory_stamps(self.root):
            return True
        return any(stamp and stamp[0] >= self.scanned_ns - RACY_NS for stamp in self.stamps)

    def _fill_ids(self, limit):
        index = self.index
        at = bisect_left(index.order, self.id_cursor)
        numbers = index.order[at:at + limit] if limit else index.order[at:]
        for number in numbers:
            index.add_id(self._read_id(number), number, self._read_id)
        if numbers:
            self.id_cursor = numbers[-1] + 1
        return at + len(numbers) < len(index.order)

    def _read_id(self, number):
        path = self._path(number)
        try:
            return render.message_id_of(render.read_head(path)) if path else ""
        except OSError:
            return ""

    def tick(self):
        """Idle work between requests: watches the Maildir, reads Message-IDs. Returns the
        seconds until it wants to run again, or None when it has nothing to watch."""
        if not self.opened:
            return None
        if self.index is None:
            self.open()
            if self.index is not None:
                self.push("mail.state", self.state())
            return POLL_SECONDS
        if self._outside_change():
            arrived, changed = self.refresh()
            if arrived:
                newest = arrived[-NEW_DESCRIBED:][::-1]
                self.push("mail.new", {"count": len(arrived), "messages": self._describe(newest),
                                       "total": len(self.index), "unread": self.index.unread})
            elif changed:
                self.push("mail.changed", {"total": len(self.index), "unread": self.index.unread})
        return 0 if self._fill_ids(IDS_PER_STEP) else POLL_SECONDS

    # Requests.
    def _summary(self, number):
        summary = self.summaries.get(number)
        if summary is None:
            path = self._path(number)
            try:
                summary = render.summary_of(render.read_head(path), int(os.stat(path).st_mtime))
            except OSError:
                return None
            if len(self.summaries) >= SUMMARY_CACHE_LIMIT:
                self.summaries.clear()
            self.summaries[number] = summary
        flags = self.index.flags(number)
        return dict(summary, number=number, unread=not flags & maildir.SEEN,
                    flagged=bool(flags & maildir.FLAGGED))

    def _describe(self, numbers):
        described = [self._summary(number) for number in numbers]
        if None in described:
            # A file moved under us: look again once.
            self.refresh()
            described = [self._summary(number) for number in numbers if number in self.index.positions]
        return [entry for entry in described if entry is not None]

    def list(self, request):
        index = self._require()
        offset = _number(request, "offset", 0)
        count = min(_number(request, "count", 50), PAGE_LIMIT)
        return {"offset": offset, "total": len(index), "unread": index.unread,
                "messages": self._describe(index.page(offset, count))}

    def fetch(self, request):
        index = self._require()
        number = _number(request, "number")
        for attempt in range(2):
            path = self._path(number)
            if path is None:
                break
            try:
                result = render.render(path, int(os.stat(path).st_mtime))
            except FileNotFoundError:
                self.refresh()
                continue
            except OSError as error:
                raise RequestError("Message %d cannot be read: %s." % (number, error.strerror))
            flags = index.flags(number)
            result.update(number=number, unread=not flags & maildir.SEEN,
                          flagged=bool(flags & maildir.FLAGGED))
            return result
        raise RequestError("Message %d is no longer in the Maildir." % number)

    def mark_read(self, request):
        index = self._require()
        number = _number(request, "number")
        read = request.get("read", True)
        if not isinstance(read, bool):
            raise RequestError("read must be true or false.")
        for attempt in range(2):
            relative = index.relative_path(number)
            if relative is None:
                break
            target = maildir.with_seen(relative) if read else maildir.with_unseen(relative)
            if target != relative:
                unchanged = self.stamps == maildir.directory_stamps(self.root)
                try:
                    os.rename(os.path.join(self.root, relative), os.path.join(self.root, target))
                except FileNotFoundError:
                    self.refresh()
                    continue
                except OSError as error:
                    raise RequestError("Message %d cannot be marked: %s." % (number, error.strerror))
                index.rename(number, target)
                if unchanged:
                    self.stamps = maildir.directory_stamps(self.root)
            return {"number": number, "unread": not read, "total": len(index), "unreadTotal": index.unread}
        raise RequestError("Message %d is no longer in the Maildir." % number)

    def unread(self, request):
        index = self._require()
        return {"unread": index.unread, "total": len(index)}

    def find(self, request):
        index = self._require()
        message_id = request.get("messageId")
        if not isinstance(message_id, str) or not message_id.strip():
            raise RequestError("messageId must be a non-empty text.")
        message_id = message_id.strip()
        self._fill_ids(0)
        for number in index.number_candidates_of_id(message_id):
            if self._read_id(number) == message_id:
                return {"number": number}
        return {"number": None}

    def save_draft(self, request):
        self._require()
        fields = {}
        for name in ("to", "cc", "subject", "body"):
            value = request.get(name, "")
            if not isinstance(value, str):
                raise RequestError("%s must be a text." % name)
            fields[name] = value
        try:
            saved = drafts.save_draft(self.root, fields["to"], fields["subject"], fields["body"], fields["cc"])
        except OSError as error:
            raise RequestError("The draft could not be saved: %s." % (error.strerror or error))
        return {"draft": saved}


def _number(request, name, default=None):
    value = request.get(name, default)
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        if value is None:
            raise RequestError("%s is missing." % name)
        raise RequestError("%s must be a whole number of 0 or more." % name)
    return value
