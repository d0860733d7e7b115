"""The mailbox the UI looks at: opening the Maildir and its folders, answering the UI's
requests, watching for mail."""
import bisect
import contextlib
import os
import shutil
import time

from .. import private
from ..errors import RequestError
from . import drafts, files, folders, maildir, render, store
from .addressbook import AddressBook
from .composers import ComposerError, OpenComposers
from .folder import SORTS, Folder
from .query import QueryError, parse
from .remote import RemoteSenders
from .searchindex import SearchIndex
from .watch import DirectoryWatch, maildir_paths

DEFAULT_MAILDIR = "~/Maildir"
SAMPLE_NAME = "SampleMaildir"
POLL_SECONDS = 1.0
# Message-IDs read per idle step; the first page never waits for them.
IDS_PER_STEP = 500
# Time per idle step spent reading addresses for completion.
BOOK_STEP_SECONDS = 0.05
PAGE_LIMIT = 500
# A folder of up to this many messages has its dates read when it is first listed; a larger one
# in idle steps, newest first, this long each.
FACTS_AT_ONCE = 2000
FACTS_STEP_SECONDS = 0.05
# New messages described in one "mail.new" push; the count covers the rest.
NEW_DESCRIBED = 20
# The least time between two saves of the changed on-disk indexes (a large one takes a moment).
SAVE_SECONDS = 30.0


class Later:
    """A request's work that runs on the Core's worker thread; work() returns the result or
    raises RequestError. Whatever it needs of the index is read before, on the Core's thread."""

    def __init__(self, work):
        self.work = work


class MailService:
    def __init__(self, requested_path, data_directory, core_directory, push, tables=None, composers=None,
                 search_index=None, remote=None):
        """requested_path: the Maildir the UI asked for, empty for ~/Maildir (or the sample).
        push(name, result): sends a message the UI did not ask for. composers: the record of
        open composers, shared by the services of one Core (one of its own when None).
        search_index: the index of every mailbox, shared likewise (else one of its own).
        remote: for an account's Maildir, what makes, renames and deletes its folders on the
        server (folder_op)."""
        self.requested = requested_path.strip()
        self.data_directory = data_directory
        self.core_directory = core_directory
        self.push = push
        self.tables = tables
        self.root = None
        self.folders = {}
        # The on-disk copies of the folders' indexes, by folder id.
        self.stores = {}
        # The first idle step saves what opening built.
        self.saved_at = None
        self.opened = False
        self.sample = False
        # Without a data directory the bundled sample is shown where it is and never changed.
        self.read_only = False
        self.message = ""
        self.own_index = search_index is None
        self.search_index = search_index
        self.remote = RemoteSenders(data_directory)
        # The addresses of the shown Maildir's mail, and how far each folder is read for them.
        self.book = AddressBook()
        self.book_cursors = {}
        self.composers = composers if composers is not None else OpenComposers(data_directory, set())
        # An account's Maildir: what the person does is written here before it is done, for
        # the sync to do on the server (accounts/journal.py); None for a Maildir of its own.
        self.journal = None
        # The journal of an account's Maildir by its path (a draft saved or discarded in a Maildir
        # not shown); None for a Maildir of its own.
        self.journal_of = lambda root: None
        # For an account's Maildir: what makes, renames and deletes its folders on the server.
        self.server = remote
        # Folders listed before all their dates were read, and those still being read.
        self.listed = set()
        self.busy_facts = set()
        self.watch = DirectoryWatch()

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
        bundled = os.path.join(self.core_directory, SAMPLE_NAME)
        if not self.data_directory:
            if maildir.is_maildir(bundled):
                self.read_only = True
                return bundled, True, ("There is no Maildir at %s: showing the bundled sample mailbox, read-only, "
                                       "as there is no data directory to save changes and drafts in." % path)
            return None, False, "There is no Maildir at %s." % path
        copy = os.path.join(self.data_directory, SAMPLE_NAME)
        if not maildir.is_maildir(copy) and maildir.is_maildir(bundled):
            failure = _copy_whole(bundled, copy)
            if failure is not None:
                print("Unable to copy the sample Maildir to %s: %s" % (copy, failure))
                self.read_only = True
                return bundled, True, ("The sample mailbox could not be copied to %s (%s): showing it read-only. "
                                       "Copying it is tried again at the next start." % (copy, failure))
        if maildir.is_maildir(copy):
            return copy, True, ("There is no Maildir at %s: showing a sample mailbox (a copy kept in %s)."
                                % (path, copy))
        return None, False, "There is no Maildir at %s." % path

    @property
    def inbox(self):
        return self.folders.get(folders.INBOX)

    def open(self):
        if self.inbox is None:
            root, sample, message = self._choose_root()
            self.sample, self.message = sample, message
            if root is not None:
                self.root = root
                self.composers.known.add(os.path.normpath(root))
                self._discover()
                if self.search_index is None:
                    self.search_index = SearchIndex("" if self.read_only else self.data_directory)
                self.search_index.watch(root)
        self.opened = True
        return self.state()

    def _discover(self):
        """Adds the folders that appeared on disk and drops those that went; whether any did."""
        self.watch.add(maildir_paths(self.root))
        found = folders.discover(self.root)
        changed = False
        for folder_id in found:
            if folder_id not in self.folders:
                self.folders[folder_id] = self._open_folder(folder_id, folders.directory(self.root, folder_id))
                changed = True
        for folder_id in [key for key in self.folders if key not in found]:
            del self.folders[folder_id]
            self.stores.pop(folder_id, None)
            changed = True
        return changed

    def state(self):
        inbox = self.inbox
        return {
            "state": "ready" if inbox is not None else "missing",
            "path": self.root or "",
            "sample": self.sample,
            "message": self.message,
            "total": len(inbox.index) if inbox is not None else 0,
            "unread": inbox.index.unread if inbox is not None else 0,
        }

    def _require(self):
        if self.inbox is None:
            raise RequestError(self.message or "No mailbox is open.")
        return self.inbox

    def _require_writable(self):
        if self.read_only:
            raise RequestError("The sample mailbox is read-only: there is no data directory to save in.")
        return self._require()

    def _require_data_directory(self, what):
        if not self.data_directory:
            raise RequestError("There is no data directory to keep %s in." % what)

    def _folder(self, request, key="folder"):
        self._require()
        folder_id = request.get(key, folders.INBOX)
        if not folders.valid_id(folder_id):
            raise RequestError("%s must name a folder." % key)
        folder = self.folders.get(folder_id)
        if folder is None:
            raise RequestError("There is no folder %s." % folders.display_name(folder_id))
        return folder

    def _open_folder(self, folder_id, path):
        """A folder with its index: from the data directory's copy where there is one to keep."""
        folder = Folder(folder_id, path, self.tables)
        if self.data_directory and not self.read_only and self.tables is None:
            self.stores[folder_id] = store.open_folder(folder, self.data_directory)
        else:
            folder.refresh()
        return folder

    def _target(self, folder_id):
        """The folder messages move to, made on disk when missing (for an account, the journal's
        move makes it on the server)."""
        if folder_id not in self.folders:
            try:
                path = folders.create(self.root, folder_id)
            except OSError as error:
                raise RequestError("The folder %s cannot be made: %s." % (
                    folders.display_name(folder_id), error.strerror or error)) from None
            self.folders[folder_id] = self._open_folder(folder_id, path)
        return self.folders[folder_id]

    # Watching.
    def tick(self):
        """Idle work between requests: watches the folders (and tells the search index when they
        change), reads Message-IDs. Returns the seconds until it wants to run again, or None when
        only a change on disk (told through watched()) or a request needs it."""
        if not self.opened:
            return None
        if self.inbox is None:
            self.open()
            if self.inbox is not None:
                self.push("mail.state", self.state())
            return POLL_SECONDS
        self.watch.changed()
        if self._discover():
            self.push("mail.folders", self.list_folders({}))
        for folder in list(self.folders.values()):
            if not folder.outside_change():
                continue
            self.search_index.nudge()
            arrived, changed = folder.refresh()
            if arrived and folder.id in self.listed:
                self.busy_facts.add(folder.id)
            counts = {"folder": folder.id, "total": len(folder.index), "unread": folder.index.unread}
            if arrived and folder.id == folders.INBOX:
                newest = arrived[-NEW_DESCRIBED:][::-1]
                self.push("mail.new", dict(counts, count=len(arrived), messages=folder.describe(newest)))
            elif arrived or changed:
                self.push("mail.changed", counts)
        # Saved before the Message-IDs are read on: a step right after a clean open writes nothing.
        self._save_indexes()
        busy = self.inbox.fill_ids(IDS_PER_STEP)
        busy = self._fill_book(BOOK_STEP_SECONDS) or busy
        for folder_id in list(self.busy_facts):
            folder = self.folders.get(folder_id)
            if folder is None or not folder.fill_facts(FACTS_STEP_SECONDS):
                self.busy_facts.discard(folder_id)
                if folder is not None:
                    # The order is whole now: the list is asked again.
                    self.push("mail.changed", dict(folder.counts(), folder=folder.id, order=True))
            else:
                busy = True
        if busy:
            return 0
        # Settled: what the steps read is saved now, so nothing is due later.
        self._save_indexes(settled=True)
        # A change as recent as the clock's granularity may hide another: looked at again after.
        if self.watch.fileno() is None or any(folder.outside_change() for folder in self.folders.values()):
            return POLL_SECONDS
        return self._until_save()

    def watched(self):
        """The descriptor that becomes readable when the Maildir changes, or None (then tick()
        asks to be run every POLL_SECONDS)."""
        return self.watch.fileno()

    def _until_save(self):
        """Seconds until the changed indexes are due to be saved, or None when none changed."""
        due = [folder for folder in (self.folders.get(folder_id) for folder_id in self.stores)
               if folder is not None and folder.stamps is not None and None not in folder.stamps]
        if not any(self.stores[folder.id].state(folder) != self.stores[folder.id].saved for folder in due):
            return None
        return max(0.0, self.saved_at + SAVE_SECONDS - time.monotonic())

    def _fill_book(self, seconds):
        """Reads the addresses of more messages for about `seconds`; whether some are left."""
        deadline = time.monotonic() + seconds
        for folder_id, folder in list(self.folders.items()):
            order = folder.index.order
            at = bisect.bisect_left(order, self.book_cursors.get(folder_id, 0))
            while at < len(order):
                number = order[at]
                path = folder.path(number)
                try:
                    if path:
                        self.book.add_message(path, int(os.stat(path).st_mtime))
                except (OSError, ValueError, TypeError):
                    pass
                at += 1
                self.book_cursors[folder_id] = number + 1
                if time.monotonic() >= deadline:
                    return True
        return False

    def complete(self, request):
        """Addresses of the mail for a To, Cc or Bcc being typed."""
        self._require()
        text = request.get("text", "")
        if not isinstance(text, str) or len(text) > 320:
            raise RequestError("text must be a text.")
        count = _number(request, "count", 8)
        complete = all(self.book_cursors.get(folder_id, 0) > (folder.index.order[-1] if len(folder.index.order) else 0)
                       for folder_id, folder in self.folders.items())
        return {"text": text, "addresses": self.book.complete(text, count), "complete": complete}

    def _save_indexes(self, settled=False):
        """At most every SAVE_SECONDS while work goes on; once settled at once, so that nothing
        is left due and the idle service sleeps until a change."""
        now = time.monotonic()
        if not settled and self.saved_at is not None and now < self.saved_at + SAVE_SECONDS:
            return
        self.saved_at = now
        for folder_id, kept in self.stores.items():
            folder = self.folders.get(folder_id)
            if folder is not None:
                kept.save(folder)

    # Requests.
    def list_folders(self, request):
        """The folders on disk and the role folders that are not yet (they are made on first use)."""
        self._require()
        result = []
        for folder_id in folders.ordered(list(self.folders) + [name for name in folders.OFFERED
                                                               if name not in self.folders]):
            folder = self.folders.get(folder_id)
            result.append({"id": folder_id, "name": folders.display_name(folder_id),
                           "role": folders.role_of(folder_id), "exists": folder is not None,
                           "total": len(folder.index) if folder else 0,
                           "unread": folder.index.unread if folder else 0})
        return {"folders": result}

    def list(self, request):
        """A page of the folder's list: by date (newest first), sender or subject, as messages or
        as conversations (one row each, its latest message's summary with count and numbers).
        complete is false while the folder's dates are still being read (the order may change;
        a mail.changed follows once they are)."""
        self._require()
        folder_id = request.get("folder", folders.INBOX)
        sort = request.get("sort", "date")
        if sort not in SORTS:
            raise RequestError("sort must be one of %s." % ", ".join(SORTS))
        reverse = request.get("reverse", False)
        conversations = request.get("conversations", False)
        if not isinstance(reverse, bool) or not isinstance(conversations, bool):
            raise RequestError("reverse and conversations must be true or false.")
        if folder_id in folders.OFFERED and folder_id not in self.folders:
            return {"folder": folder_id, "offset": 0, "total": 0, "unread": 0, "messages": [], "complete": True}
        folder = self._folder(request)
        offset = _number(request, "offset", 0)
        count = min(_number(request, "count", 50), PAGE_LIMIT)
        if not folder.facts_done:
            self.listed.add(folder.id)
            # A small folder is read at once; a larger one is listed as its messages came while
            # its dates are read in idle steps, and asked again once they are (mail.changed).
            if len(folder.index) > FACTS_AT_ONCE or folder.fill_facts():
                self.busy_facts.add(folder.id)
        groups, rows, used, threaded = folder.page(offset, count, sort, reverse, conversations)
        return {"folder": folder.id, "offset": offset, "total": len(folder.index), "rows": rows,
                "unread": folder.index.unread, "messages": folder.rows(groups), "complete": folder.facts_done,
                "sort": used, "conversations": threaded}

    def _located(self, folder, number):
        """The path of a message, looking once more when its file has moved; RequestError
        when it is gone."""
        for attempt in range(2):
            path = folder.path(number)
            if path is None:
                break
            if os.path.exists(path):
                return path
            folder.refresh()
        raise RequestError("Message %d is no longer in the Maildir." % number)

    def fetch(self, request):
        folder = self._folder(request)
        number = _number(request, "number")
        path = self._located(folder, number)
        flags = folder.index.flags(number)
        base = folder.index.base(number)
        remote = self.remote

        def work():
            try:
                result = render.render(path, int(os.stat(path).st_mtime))
            except FileNotFoundError:
                raise RequestError("Message %d was moved while it was read; open it again." % number) from None
            except OSError as error:
                raise RequestError("Message %d cannot be read: %s." % (number, error.strerror)) from None
            result.update(folder=folder.id, number=number, unread=not flags & maildir.SEEN,
                          flagged=bool(flags & maildir.FLAGGED), draft=bool(flags & maildir.DRAFT),
                          remoteAllowed=remote.allowed(result["headers"]["fromList"], result["headers"]["senderList"]))
            if folder.id == drafts.FOLDER:
                result["draftId"] = base
                # The shown body and headers are cut for reading; the composer gets them whole,
                # or its next autosave would write the cut text over the draft.
                try:
                    result["draftFields"] = drafts.read_draft(path)
                except OSError as error:
                    raise RequestError("Message %d cannot be read: %s." % (number, error.strerror)) from None
            return result
        return Later(work)

    def _set_letter(self, folder, number, letter, on):
        """Renames the message's file to carry the flag letter or not; False when it is gone."""
        index = folder.index
        for attempt in range(2):
            relative = index.relative_path(number)
            if relative is None:
                return False
            target = maildir.with_letter(relative, letter, on)
            if target == relative:
                return True
            unchanged = not folder.outside_change()
            try:
                with self._intent("flags", folder.id, os.path.join(folder.root, relative),
                                  letter if on else "", "" if on else letter):
                    os.rename(os.path.join(folder.root, relative), os.path.join(folder.root, target))
            except FileNotFoundError:
                folder.refresh()
                continue
            except OSError as error:
                raise RequestError("Message %d cannot be marked: %s." % (number, error.strerror))
            index.rename(number, target)
            folder.own_change(unchanged)
            self.search_index.renamed(self.root, folder.id, index.base(number), target)
            return True
        return False

    def _mark(self, request, letter, name):
        """Sets or takes away a flag on the numbers (or number) of a request; the numbers no
        longer there are left out, and an error only when none is left."""
        self._require_writable()
        folder = self._folder(request)
        numbers = _numbers(request)
        on = request.get(name, True)
        if not isinstance(on, bool):
            raise RequestError("%s must be true or false." % name)
        done = [number for number in numbers if self._set_letter(folder, number, letter, on)]
        if not done:
            raise RequestError("Message %d is no longer in the Maildir." % numbers[0])
        return folder, done, on

    def mark_read(self, request):
        folder, done, read = self._mark(request, "S", "read")
        return {"folder": folder.id, "number": done[0], "numbers": done, "unread": not read,
                "total": len(folder.index), "unreadTotal": folder.index.unread}

    def flag(self, request):
        folder, done, flagged = self._mark(request, "F", "flagged")
        return {"folder": folder.id, "numbers": done, "flagged": flagged}

    def move(self, request):
        """Moves messages to another folder; moved gives each one's number there, for an undo."""
        self._require_writable()
        source = self._folder(request)
        numbers = _numbers(request)
        target_id = request.get("to")
        if not isinstance(target_id, str) or not folders.valid_id(target_id):
            raise RequestError("to must name a folder.")
        if target_id == source.id:
            raise RequestError("The message is already in %s." % folders.display_name(target_id))
        target = self._target(target_id)
        unchanged = not source.outside_change(), not target.outside_change()
        bases = []
        for number in numbers:
            for attempt in range(2):
                relative = source.index.relative_path(number)
                if relative is None:
                    break
                try:
                    with self._intent("move", source.id, os.path.join(source.root, relative), target.id):
                        folders.move(source.root, relative, target.root)
                except FileNotFoundError:
                    source.refresh()
                    continue
                except OSError as error:
                    if bases:
                        break
                    raise RequestError("Message %d cannot be moved: %s." % (number, error.strerror or error))
                self.search_index.moved(self.root, source.id, target.id, relative)
                bases.append((number, source.index.base(number)))
                source.forget(number)
                break
        if not bases:
            raise RequestError("Message %d is no longer in the Maildir." % numbers[0])
        source.own_change(unchanged[0])
        target.refresh()
        target.own_change(unchanged[1])
        moved = [[number, target.index.number_of_base(base)] for number, base in bases]
        return {"folder": source.id, "number": moved[0][0], "numbers": [pair[0] for pair in moved],
                "to": target.id, "moved": moved, "folders": [source.counts(), target.counts()]}

    def flagged(self, request):
        """The flagged messages of every folder, newest first (each row names its folder)."""
        self._require()
        count = min(_number(request, "count", 50), PAGE_LIMIT)
        found = []
        for folder in self.folders.values():
            if folders.role_of(folder.id) in ("trash", "junk"):
                continue
            starred = [number for number in folder.index.order if (folder.index.flags(number) or 0) & maildir.FLAGGED]
            found.extend((folder.time_of(number), number, folder) for number in starred)
        found.sort(key=lambda entry: (entry[0], entry[1]), reverse=True)
        rows = []
        for _, number, folder in found[:count]:
            rows.extend(folder.describe([number]))
        return {"messages": rows, "total": len(found)}

    # Folders of the person's own.
    def create_folder(self, request):
        self._require_writable()
        folder_id = _new_folder_id(request.get("name"), self.server)
        if folder_id in self.folders:
            raise RequestError("There is a folder %s already." % folders.display_name(folder_id))
        if self.server is not None:
            self.server.folder_op("create", folder_id)
            return {"folder": folder_id, "pending": True}
        self._target(folder_id)
        return dict(self.list_folders({}), folder=folder_id, pending=False)

    def rename_folder(self, request):
        self._require_writable()
        folder = self._own_folder(request)
        new_id = _new_folder_id(request.get("name"), self.server)
        if new_id == folder.id:
            return dict(self.list_folders({}), folder=new_id, pending=False)
        if new_id in self.folders or any(key.startswith(new_id + ".") for key in self.folders):
            raise RequestError("There is a folder %s already." % folders.display_name(new_id))
        if self.server is not None:
            self.server.folder_op("rename", folder.id, new_id)
            return {"folder": new_id, "pending": True}
        moving = sorted([key for key in self.folders if key == folder.id or key.startswith(folder.id + ".")],
                        key=len)
        try:
            os.rename(folders.directory(self.root, folder.id), folders.directory(self.root, new_id))
            for key in moving[1:]:
                os.rename(folders.directory(self.root, key),
                          folders.directory(self.root, new_id + key[len(folder.id):]))
        except OSError as error:
            raise RequestError("The folder cannot be renamed: %s." % (error.strerror or error)) from None
        self.search_index.nudge()
        self._discover()
        return dict(self.list_folders({}), folder=new_id, pending=False)

    def delete_folder(self, request):
        """Its messages go to Trash first; then the folder goes (on an account's server too)."""
        self._require_writable()
        folder = self._own_folder(request)
        if any(key.startswith(folder.id + ".") for key in self.folders):
            raise RequestError("%s holds other folders: delete those first." % folders.display_name(folder.id))
        if len(folder.index):
            self.move({"folder": folder.id, "numbers": list(folder.index.order), "to": _trash_id(self.folders)})
        if self.server is not None:
            self.server.folder_op("delete", folder.id, _trash_id(self.folders))
            return {"folder": folder.id, "pending": True}
        path = folders.directory(self.root, folder.id)
        try:
            folders.remove_empty(path)
        except OSError as error:
            raise RequestError("The folder cannot be deleted: %s." % (error.strerror or error)) from None
        self.search_index.nudge()
        self._discover()
        return dict(self.list_folders({}), folder=folder.id, pending=False)

    def _own_folder(self, request):
        folder = self._folder(request)
        if folders.role_of(folder.id):
            raise RequestError("%s is one of the mailbox's own folders; it is kept as it is."
                               % folders.display_name(folder.id))
        return folder

    def _intent(self, kind, *arguments):
        """The journal's entry for an action on an account's Maildir, written before the local
        change (a context); nothing for a Maildir of its own."""
        if self.journal is None:
            return contextlib.nullcontext()
        return getattr(self.journal, kind)(*arguments)

    def _remove_for_good(self, folder, numbers):
        """Deletes the messages' files, and through the journal their server copies; the count."""
        paths = [(number, folder.path(number)) for number in numbers]
        paths = [(number, path) for number, path in paths if path is not None]
        if not paths:
            return 0
        unchanged = not folder.outside_change()
        removed = 0
        try:
            with self._intent("expunge", folder.id, [path for _, path in paths]):
                for number, path in paths:
                    try:
                        os.unlink(path)
                    except FileNotFoundError:
                        pass
                    folder.forget(number)
                    removed += 1
        except OSError as error:
            folder.refresh()
            raise RequestError("The messages cannot be deleted: %s." % (error.strerror or error)) from None
        finally:
            folder.own_change(unchanged)
        return removed

    def delete_permanently(self, request):
        """Removes one message for good, here and on the account's server (no copy in Trash)."""
        self._require_writable()
        folder = self._folder(request)
        number = _number(request, "number")
        self._located(folder, number)
        self._remove_for_good(folder, [number])
        return {"folder": folder.id, "number": number, "folders": [folder.counts()]}

    def empty_trash(self, request):
        """Removes for good every message Trash holds now (one that arrives meanwhile stays)."""
        self._require_writable()
        folder = self.folders.get("Trash")
        if folder is None:
            return {"folder": "Trash", "removed": 0, "folders": []}
        folder.refresh()
        removed = self._remove_for_good(folder, list(folder.index.order))
        return {"folder": folder.id, "removed": removed, "folders": [folder.counts()]}

    def unread(self, request):
        inbox = self._require()
        return {"unread": inbox.index.unread, "total": len(inbox.index)}

    def find(self, request):
        folder = self._folder(request)
        message_id = request.get("messageId")
        if not isinstance(message_id, str) or not message_id.strip():
            raise RequestError("messageId must be a non-empty text.")
        message_id = message_id.strip()
        folder.fill_ids(0)
        for number in folder.index.number_candidates_of_id(message_id):
            if folder.read_id(number) == message_id:
                return {"number": number}
        return {"number": None}

    def search(self, request):
        """Messages the query finds, newest first, in the folder or (scope "all", the default
        for a query with a field or a filter) in every folder of every mailbox the index knows."""
        folder = self._folder(request)
        text = request.get("query")
        if not isinstance(text, str):
            raise RequestError("query must be a text.")
        count = min(_number(request, "count", 50), PAGE_LIMIT)
        offset = _number(request, "offset", 0)
        scope = request.get("scope")
        if scope not in (None, "folder", "all"):
            raise RequestError("scope must be folder or all.")
        typing = request.get("typing", False)
        if not isinstance(typing, bool):
            raise RequestError("typing must be true or false.")
        try:
            if scope is None:
                scope = "all" if parse(text).has_fields else "folder"
            found = self.search_index.search(text, count, offset, None if scope == "all" else (self.root, folder.id),
                                             typing)
        except QueryError as error:
            raise RequestError(str(error)) from None
        indexed, waiting = self.search_index.counts()
        return {"folder": folder.id, "query": text, "scope": scope, "messages": self._described(found["rows"]),
                "count": found["count"], "countLimited": found["countLimited"], "complete": found["complete"],
                "indexed": indexed,
                "total": len(folder.index) if scope == "folder" else indexed + waiting}

    def _described(self, rows):
        """List rows of search results, each with its folder (and mailbox, when not this one)."""
        described = []
        for row in rows:
            summary = None
            folder = self.folders.get(row["folder"]) if row["root"] == self.root else None
            if folder is not None:
                number = folder.index.number_of_base(row["base"])
                summary = folder.summary(number) if number is not None else None
            if summary is None:
                path = os.path.join(folders.directory(row["root"], row["folder"]), row["relative"])
                try:
                    summary = render.summary_of(render.read_head(path), row["time"])
                except OSError:
                    # Gone since it was indexed; the index hears of it at its next look.
                    continue
                summary = dict(summary, number=None, unread=row["unread"], flagged=row["flagged"])
            summary.update(folder=row["folder"], folderName=folders.display_name(row["folder"]))
            if row["root"] != self.root:
                summary.update(mailbox=row["root"], mailboxName=row["label"])
            described.append(summary)
        return described

    def close(self):
        """Ends the search index's thread when the index is this service's own."""
        self.watch.close()
        if self.own_index and self.search_index is not None:
            self.search_index.close()

    def _draft_root(self, request):
        """The Maildir a draft is kept in: the one shown, or the one it was first saved in
        (a composer stays with its draft when another mailbox is shown meanwhile)."""
        asked = request.get("maildir") or None
        if asked is None or self.root and os.path.normpath(str(asked)) == os.path.normpath(self.root):
            return self.root
        root = self.composers.known_root(asked)
        if root is None:
            raise RequestError("maildir must be a mailbox this Core shows.")
        return root

    def _drafts_changed(self, root):
        """Counts of the shown Drafts folder after a save of the Core's own, for the UI."""
        if root != self.root:
            return []
        folder = self._target(drafts.FOLDER)
        unchanged = not folder.outside_change()
        folder.refresh()
        folder.own_change(unchanged)
        return [folder.counts()]

    def save_draft(self, request):
        """Saves a composer's draft in place. autosave: the composer stays open (it is recorded
        for recovery, and the server gets the text later); otherwise the text goes to the
        server with the next sync."""
        self._require_writable()
        fields = {}
        for name in ("from", "to", "cc", "bcc", "subject", "body"):
            value = request.get(name, "")
            if not isinstance(value, str):
                raise RequestError("%s must be a text." % name)
            fields[name] = value
        draft_id = request.get("draft") or None
        attach = request.get("attach", [])
        autosave = request.get("autosave", False)
        if draft_id is not None and not isinstance(draft_id, str):
            raise RequestError("draft must be a text.")
        if not isinstance(attach, list) or not all(isinstance(path, str) and os.path.isabs(path) for path in attach):
            raise RequestError("attach must be a list of file paths.")
        if not isinstance(autosave, bool):
            raise RequestError("autosave must be true or false.")
        remove = request.get("remove", [])
        if not isinstance(remove, list) or not all(isinstance(at, int) and not isinstance(at, bool) for at in remove):
            raise RequestError("remove must be a list of attachment positions.")
        root = self._draft_root(request)
        forwarded = self._forwarded(request.get("forward")) if not draft_id else []
        try:
            draft_id, saved = drafts.save_draft(root, fields["to"], fields["subject"], fields["body"],
                                                fields["cc"], draft_id, attach, fields["bcc"], fields["from"],
                                                remove, forwarded)
        except drafts.DraftError as error:
            raise RequestError(str(error)) from None
        except OSError as error:
            raise RequestError("The draft could not be saved: %s." % (error.strerror or error)) from None
        if autosave:
            drafts.hold_upload(draft_id)
            try:
                self.composers.add(root, draft_id)
            except OSError as error:
                # The draft is saved; only its reopening after a crash is not recorded.
                print("The open composers cannot be recorded: %s" % (error.strerror or error))
        else:
            drafts.release_upload(draft_id)
        return {"draft": saved, "id": draft_id, "maildir": root, "folders": self._drafts_changed(root),
                "forwarded": [drafts.carried_row(part) for part in forwarded]}

    def _forwarded(self, forward):
        """The parts a new draft carries from the message it forwards: {"folder", "number",
        "messageId", "as": "inline" (its attachments) or "attachment" (the whole message)}. The
        Message-ID makes sure the number still means that message."""
        if not forward:
            return []
        if not isinstance(forward, dict) or forward.get("as") not in ("inline", "attachment"):
            raise RequestError("forward must name a message and how it is forwarded.")
        folder = self._folder(forward)
        path = self._located(folder, _number(forward, "number"))
        try:
            with open(path, "rb") as stream:
                data = stream.read()
        except OSError as error:
            raise RequestError("The message to forward cannot be read: %s." % (error.strerror or error)) from None
        head = render.read_head(path)
        wanted = forward.get("messageId") or ""
        if wanted and render.message_id_of(head) != wanted:
            raise RequestError("The message to forward is no longer where it was.")
        return drafts.forwarded_parts(data, forward["as"] == "attachment", render.summary_of(head, 0)["subject"])

    def delete_draft(self, request):
        """Removes a draft the person discarded (in an account's Maildir, through its journal,
        which the sync then does on the server)."""
        self._require_writable()
        root = self._draft_root(request)
        journal = self.journal if root == self.root else self.journal_of(root)
        try:
            path = drafts.draft_path(root, request.get("draft")) if journal is not None else None
            with journal.expunge(drafts.FOLDER, [path]) if path else contextlib.nullcontext():
                removed = drafts.remove_draft(root, request.get("draft"))
        except drafts.DraftError as error:
            raise RequestError(str(error)) from None
        except OSError as error:
            raise RequestError("The draft could not be removed: %s." % (error.strerror or error)) from None
        return {"draft": request["draft"], "removed": removed, "folders": self._drafts_changed(root)}

    def open_composers(self, request):
        """Records the composers open now: [{"maildir", "draft"}...]."""
        self._require_data_directory("the open composers")
        try:
            return {"composers": self.composers.replace(request.get("composers"))}
        except ComposerError as error:
            raise RequestError(str(error)) from None
        except OSError as error:
            raise RequestError("The open composers cannot be recorded: %s." % (error.strerror or error)) from None

    def recover(self, request):
        """The drafts of the composers that were open when the page last went."""
        return {"composers": self.composers.recovered()}

    def file_info(self, request):
        """Name and size of files the composer is given, or why one cannot be attached."""
        paths = request.get("paths", [])
        if not isinstance(paths, list) or not all(isinstance(path, str) and os.path.isabs(path) for path in paths):
            raise RequestError("paths must be a list of file paths.")
        files = []
        for path in paths:
            row = {"path": path, "name": os.path.basename(path)}
            try:
                row["size"] = drafts.attachable_size(path)
            except drafts.DraftError as error:
                row["error"] = str(error)
            files.append(row)
        return {"files": files}

    def attachment(self, request):
        folder = self._folder(request)
        number = _number(request, "number")
        part_number = _number(request, "part")
        action = request.get("action")
        target = request.get("path")
        confirmed = request.get("confirmed", False) is True
        if action not in ("open", "save"):
            raise RequestError("action must be open or save.")
        if action == "save" and (not isinstance(target, str) or not os.path.isabs(target)):
            raise RequestError("path must name the file to save.")
        if action == "open":
            self._require_data_directory("the copy of an attachment")
        path = self._located(folder, number)
        data_directory = self.data_directory

        def work():
            try:
                part, name = render.find_part(path, part_number)
                if part is None or part.is_multipart() and part.get_content_type() != "message/rfc822":
                    raise RequestError("Message %d has no attachment %d." % (number, part_number))
                name = files.safe_name(name, part.get_content_type())
                if action == "open":
                    written, kind = files.open_copy(data_directory, part, name, confirmed)
                    # Nothing written: the UI asks the person first, naming what the file is.
                    return {"path": written, "name": name, "runs": kind}
                return {"path": target, "size": files.save_copy(target, part), "name": name}
            except OSError as error:
                raise RequestError("The attachment cannot be written: %s." % (error.strerror or error)) from None
        return Later(work)

    def allow_remote(self, request):
        address = request.get("address")
        if not isinstance(address, str) or "@" not in address:
            raise RequestError("address must be a mail address.")
        self._require_data_directory("the senders allowed remote content")
        try:
            self.remote.allow(address.strip())
        except OSError as error:
            raise RequestError("The sender cannot be remembered: %s." % (error.strerror or error)) from None
        return {"address": address.strip(), "allowed": True}


def _copy_whole(source, target):
    """Copies the folder tree whole or not at all: into a temporary beside the target, renamed
    into place once complete. A temporary an earlier start left is removed first. None, or the
    reason it failed."""
    partial = target + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    try:
        shutil.copytree(source, partial)
        private.tighten(partial)
        for directory, _, names in os.walk(partial):
            for name in names:
                with open(os.path.join(directory, name), "rb") as file:
                    os.fsync(file.fileno())
        os.rename(partial, target)
        return None
    except (OSError, shutil.Error) as error:
        shutil.rmtree(partial, ignore_errors=True)
        return getattr(error, "strerror", None) or str(error)


def _numbers(request):
    """The numbers a request names: "numbers" (a list) or "number"."""
    numbers = request.get("numbers")
    if numbers is None:
        return [_number(request, "number")]
    if not isinstance(numbers, list) or not numbers or not all(
            isinstance(number, int) and not isinstance(number, bool) and number >= 0 for number in numbers):
        raise RequestError("numbers must be a list of message numbers.")
    return numbers


def _trash_id(known):
    return next((key for key in known if folders.role_of(key) == "trash"), "Trash")


def _new_folder_id(name, remote):
    """The folder id of a name the person typed ("Work/Reports" for a folder in a folder)."""
    if not isinstance(name, str):
        raise RequestError("name must be a text.")
    parts = [part.strip() for part in name.strip().strip("/").split("/")]
    if not parts or not all(parts):
        raise RequestError("Type a name for the folder.")
    for part in parts:
        if "." in part or any(ord(c) < 32 or c in "\\\x7f" for c in part) or len(part) > 100:
            raise RequestError("A folder name cannot hold dots, back slashes or control characters.")
        if remote is not None and not remote.valid_name(part):
            raise RequestError("Folder names of this account can use letters, digits, spaces and - _ + , & ' ( ).")
    folder_id = ".".join(parts)
    if not folders.valid_id(folder_id) or folders.role_of(folder_id) or folder_id.lower() == "inbox":
        raise RequestError("%s is the name of one of the mailbox's own folders." % name.strip())
    return folder_id


def _number(request, name, default=None):
    value = request.get(name, default)
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        if value is None:
            raise RequestError("%s is missing." % name)
        raise RequestError("%s must be a whole number of 0 or more." % name)
    return value
