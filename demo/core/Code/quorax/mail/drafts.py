"""Drafts in the Maildir's Drafts folder (no sending): one file per draft, saved again in place.

A draft is named by the unique part of its file name, which stays the same over every save: the
new text is written to tmp/ and renamed over cur/<unique>:2,DS, so there is never a moment
without the draft and never a second copy. Header values from outside input (a mailto: link)
are made one line each; long ones are folded, so no header line passes 998 characters.
"""
import email.utils
import mimetypes
import os
import socket
import stat
import time
from email import policy
from email.message import EmailMessage

from . import folders, maildir, mime
from .text import clean_text

FOLDER = "Drafts"
FLAGS = ":2,DS"
# Files attached to a draft, each; a larger one is refused with a message.
ATTACHMENT_LIMIT = 50 * 1024 * 1024
_POLICY = policy.default.clone(max_line_length=78)
_counter = 0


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


def compose(to, subject, body, cc="", kept=(), files=()):
    message = EmailMessage(policy=_POLICY)
    for name, value in (("To", to), ("Cc", cc), ("Subject", subject)):
        value = _one_line(value)
        if value:
            message[name] = value
    message["Date"] = email.utils.formatdate(localtime=True)
    message["Message-ID"] = email.utils.make_msgid(domain="pavo.invalid")
    message["X-Mailer"] = "Pavo demo"
    message.set_content(clean_text(body))
    for part in kept:
        message.add_attachment(mime.part_bytes(part), maintype=part.get_content_maintype(),
                               subtype=part.get_content_subtype(), filename=mime.filename(part) or None)
    for path in files:
        _attach_file(message, path)
    return message.as_bytes(policy=_POLICY)


def save_draft(root, to, subject, body, cc="", draft_id=None, files=()):
    """Stores the draft in root's ".Drafts" folder (created when missing); the same draft_id
    replaces that draft. Returns (draft_id, path below root)."""
    directory = folders.create(root, FOLDER)
    previous = None
    if draft_id:
        if maildir.split_name(draft_id)[1] is not None or not folders.valid_id(draft_id):
            raise DraftError("There is no such draft.")
        previous = _find(directory, draft_id)
    else:
        draft_id = _unique()
    kept = _kept_attachments(os.path.join(directory, previous)) if previous else ()
    data = compose(to, subject, body, cc, kept, files)
    temporary = os.path.join(directory, "tmp", draft_id)
    with open(temporary, "wb") as stream:
        stream.write(data)
        stream.flush()
        os.fsync(stream.fileno())
    final = "cur/" + draft_id + FLAGS
    os.rename(temporary, os.path.join(directory, final))
    if previous and previous != final:
        os.remove(os.path.join(directory, previous))
    return draft_id, "." + FOLDER + "/" + final
