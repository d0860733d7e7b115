"""Drafts in the Maildir's Drafts folder (no sending): one file per draft, saved again in place.

A draft is named by the unique part of its file name, which stays the same over every save: the
new text is written to tmp/ and renamed over cur/<unique>:2,DS, so there is never a moment
without the draft and never a second copy. Header values from outside input (a mailto: link)
are made one line each; long ones are folded, so no header line passes 998 characters.

A draft saved while its composer is open (an autosave) is held back from the server for a while
(UPLOAD_QUIET after its last such save, at most UPLOAD_MOST after the hold began), so that typing
does not send a copy to the server every few seconds; a save on close, or one asked for, ends the
hold. Holds live in memory only: after a crash the next sync uploads what is on disk.
"""
import email
import email.utils
import mimetypes
import os
import socket
import stat
import threading
import time
from email import policy
from email.message import EmailMessage

from .. import private
from . import folders, maildir, mime, text
from .text import clean_text

FOLDER = "Drafts"
FLAGS = ":2,DS"
# Files attached to a draft, each; a larger one is refused with a message.
ATTACHMENT_LIMIT = 50 * 1024 * 1024
_POLICY = policy.default.clone(max_line_length=78)
_counter = 0
UPLOAD_QUIET = 30.0
UPLOAD_MOST = 300.0
# Draft id: (deadline, latest deadline), monotonic; the Core's thread sets, account threads read.
_holds = {}
_holds_lock = threading.Lock()


class DraftError(Exception):
    """A draft that cannot be saved as asked; the text is shown to the user."""


def _one_line(text):
    """A header value from outside input: line breaks would start new headers, so they go."""
    return " ".join(clean_text(text).split())


def _unique():
    global _counter
    _counter += 1
    now = time.time()
    return "%d.M%dP%dQ%d.%s" % (int(now), int(now % 1 * 1000000), os.getpid(), _counter,
                                socket.gethostname().replace("/", "\\057").replace(":", "\\072"))


def _find(directory, draft_id):
    for subdir in ("cur", "new"):
        try:
            names = os.listdir(os.path.join(directory, subdir))
        except OSError:
            continue
        for name in names:
            if maildir.split_name(name)[0] == draft_id:
                return subdir + "/" + name
    return None


def _kept_attachments(path):
    """The attachments of the draft saved before, carried into the new save."""
    with open(path, "rb") as stream:
        return list(mime.parse_file(stream).iter_attachments())


def attachable_size(path):
    """The size of a file that can be attached; DraftError says why another cannot (a pipe or
    a device would never end, or block the Core)."""
    try:
        info = os.stat(path)
    except OSError as error:
        raise DraftError("%s cannot be attached: %s." % (path, error.strerror or error)) from None
    if not stat.S_ISREG(info.st_mode):
        raise DraftError("%s cannot be attached: it is not a file." % path)
    if info.st_size > ATTACHMENT_LIMIT:
        raise DraftError("%s is larger than %d MB and cannot be attached." % (
            os.path.basename(path), ATTACHMENT_LIMIT // (1024 * 1024)))
    return info.st_size


def _attach_file(message, path):
    attachable_size(path)
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except OSError as error:
        raise DraftError("%s cannot be attached: %s." % (path, error.strerror or error)) from None
    kind = mimetypes.guess_type(path)[0] or "application/octet-stream"
    maintype, _, subtype = kind.partition("/")
    message.add_attachment(data, maintype=maintype, subtype=subtype, filename=os.path.basename(path))


class Forwarded:
    """A whole message forwarded as an attachment: its bytes as they are, and a file name."""

    def __init__(self, data, name):
        self.data = data
        self.name = name


def forwarded_parts(data, whole, subject=""):
    """What a forward carries of the original's bytes: its attachments (forwarded inline), or
    the whole message (message/rfc822)."""
    if whole:
        name = "".join(c if c.isalnum() or c in " -_.," else "_" for c in subject).strip()[:80]
        return [Forwarded(data, (name or "Forwarded message") + ".eml")]
    message = mime.parse_bytes(data)
    body, _ = mime.choose_body(message)
    return [part for part in mime.attachments(message) if part is not body]


def carried_row(part):
    """{name, size} of a part forwarded, as the composer lists it."""
    if isinstance(part, Forwarded):
        return {"name": part.name, "size": len(part.data)}
    return {"name": mime.filename(part), "size": mime.encoded_size(part)}


def _carry(message, part):
    """A part kept from the draft before, or forwarded. A message stays a message/rfc822 part of
    its own, in 7 or 8 bit as that type must be."""
    if isinstance(part, Forwarded):
        data, name = part.data, part.name
    elif part.get_content_type() == "message/rfc822":
        inner = part.get_payload(0) if part.is_multipart() else None
        data, name = (inner.as_bytes() if inner is not None else mime.part_bytes(part)), mime.filename(part)
    else:
        message.add_attachment(mime.part_bytes(part), maintype=part.get_content_maintype(),
                               subtype=part.get_content_subtype(), filename=mime.filename(part) or None)
        return
    attached = email.message_from_bytes(data, policy=_POLICY)
    message.add_attachment(attached, filename=name or None)


def compose(to, subject, body, cc="", kept=(), files=(), bcc="", sender=""):
    """sender: the address the draft is to go from (the identity chosen); Bcc is kept in the
    draft only: sending takes it out."""
    message = EmailMessage(policy=_POLICY)
    for name, value in (("From", sender), ("To", to), ("Cc", cc), ("Bcc", bcc), ("Subject", subject)):
        value = _one_line(value)
        if value:
            message[name] = value
    message["Date"] = email.utils.formatdate(localtime=True)
    message["Message-ID"] = email.utils.make_msgid(domain="pavo.invalid")
    message["X-Mailer"] = "Pavo demo"
    # One line end of its own after the text, so that a text ending in one reads back as typed.
    message.set_content(clean_text(body) + "\n")
    for part in kept:
        _carry(message, part)
    for path in files:
        _attach_file(message, path)
    return message.as_bytes(policy=_POLICY)


def hold_upload(draft_id, now=None):
    now = time.monotonic() if now is None else now
    with _holds_lock:
        hold = _holds.get(draft_id)
        latest = hold[1] if hold is not None and hold[0] > now else now + UPLOAD_MOST
        _holds[draft_id] = (min(now + UPLOAD_QUIET, latest), latest)


def release_upload(draft_id):
    with _holds_lock:
        _holds.pop(draft_id, None)


def upload_held(draft_id, now=None):
    """Whether the sync leaves this draft's newest text on this machine for now."""
    now = time.monotonic() if now is None else now
    with _holds_lock:
        hold = _holds.get(draft_id)
        if hold is not None and hold[0] <= now:
            del _holds[draft_id]
            hold = None
    return hold is not None


def held_uploads(now=None):
    """The drafts held now, in order: when this changes, a sync has something to upload."""
    now = time.monotonic() if now is None else now
    with _holds_lock:
        return tuple(sorted(draft_id for draft_id, hold in _holds.items() if hold[0] > now))


def _checked_id(draft_id):
    if not isinstance(draft_id, str) or maildir.split_name(draft_id)[1] is not None \
            or not folders.valid_id(draft_id) or not draft_id:
        raise DraftError("There is no such draft.")
    return draft_id


def _sync_directory(path):
    """A rename is kept over a power cut only once its directory is on disk."""
    try:
        descriptor = os.open(path, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)


def save_draft(root, to, subject, body, cc="", draft_id=None, files=(), bcc="", sender="", remove=(), forwarded=()):
    """Stores the draft in root's ".Drafts" folder (created when missing); the same draft_id
    replaces that draft, keeping its attachments but those at the positions in remove.
    Returns (draft_id, path below root). A save that fails (a full disk) leaves the draft saved
    before as it was and nothing half written."""
    directory = folders.create(root, FOLDER)
    previous = None
    if draft_id:
        previous = _find(directory, _checked_id(draft_id))
    else:
        draft_id = _unique()
    kept = _kept_attachments(os.path.join(directory, previous)) if previous else []
    if any(not isinstance(at, int) or isinstance(at, bool) or not 0 <= at < len(kept) for at in remove):
        raise DraftError("An attachment to remove is no longer in the draft.")
    kept = [part for at, part in enumerate(kept) if at not in set(remove)] + list(forwarded)
    data = compose(to, subject, body, cc, kept, files, bcc, sender)
    temporary = os.path.join(directory, "tmp", draft_id)
    try:
        with private.open_file(temporary) as stream:
            stream.write(data)
            stream.flush()
            os.fsync(stream.fileno())
        final = "cur/" + draft_id + FLAGS
        os.rename(temporary, os.path.join(directory, final))
    except BaseException:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise
    _sync_directory(os.path.join(directory, "cur"))
    if previous and previous != final:
        os.remove(os.path.join(directory, previous))
    return draft_id, "." + FOLDER + "/" + final


def draft_path(root, draft_id):
    """The file of a draft in root's Drafts folder, or None."""
    directory = os.path.join(root, "." + FOLDER)
    found = _find(directory, _checked_id(draft_id))
    return os.path.join(directory, found) if found else None


def remove_draft(root, draft_id):
    """Removes a draft the person discarded; False when there was none."""
    path = draft_path(root, draft_id)
    release_upload(draft_id)
    if path is None:
        return False
    os.remove(path)
    return True


def read_draft(path):
    """The fields of a draft as its composer had them: to, cc, subject, the whole body (a draft
    reopened after a crash must not come back cut short) and its attachments' names and sizes."""
    with open(path, "rb") as stream:
        message = mime.parse_file(stream)
    # Fields as long as a header is ever read (a draft from the server may be hostile), not cut to
    # what the list shows.
    fields = {name: text.header_text(mime.raw_header(message, name.capitalize()), text.RAW_LIMIT)
              for name in ("from", "to", "cc", "bcc", "subject")}
    body, _ = mime.choose_body(message)
    fields["body"] = text.body_text(mime.part_text(body)) if body is not None else ""
    # Pavo's composer writes the typed text and one line end more (compose); a draft written by
    # another program is taken as it stands.
    if message.get("X-Mailer") == "Pavo demo" and fields["body"].endswith("\n"):
        fields["body"] = fields["body"][:-1]
    fields["attachments"] = [{"name": mime.filename(part), "size": mime.encoded_size(part)}
                             for part in mime.attachments(message) if part is not body]
    return fields
