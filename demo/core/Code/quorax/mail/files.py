"""Attachments written to files: a private folder in the data directory for opening, or the
file the user chose in a save dialog."""
import mimetypes
import os
import re
import tempfile

from . import mime
from .text import neutralise

FOLDER = "Attachments"
NAME_LIMIT = 200
_UNSAFE = re.compile(r"[/\\\0:*?\"<>|]")


def safe_name(name, content_type):
    """A file name from a mail for a file of our own: no directories, no hidden file, no
    characters file systems refuse; one made from the type when nothing is left."""
    name = _UNSAFE.sub("_", neutralise(name)).strip(" .")
    while len(name.encode("utf-8")) > NAME_LIMIT:
        stem, dot, extension = name.rpartition(".")
        name = (stem[:-1] + dot + extension) if dot and len(extension) < 16 and stem else name[:-1]
    if not name:
        name = "attachment" + (mimetypes.guess_extension(content_type or "") or ".bin")
    return name


def _write(path, data, exclusive):
    flags = os.O_WRONLY | os.O_CREAT | (os.O_EXCL if exclusive else os.O_TRUNC)
    descriptor = os.open(path, flags, 0o600)
    with os.fdopen(descriptor, "wb") as stream:
        stream.write(data)


def open_copy(data_directory, part, name):
    """Writes the part to a new private folder below data_directory/Attachments (never
    executable) and returns the file's path, for the desktop's opener."""
    base = os.path.join(data_directory, FOLDER)
    os.makedirs(base, mode=0o700, exist_ok=True)
    folder = tempfile.mkdtemp(dir=base)
    path = os.path.join(folder, safe_name(name, part.get_content_type()))
    _write(path, mime.part_bytes(part), True)
    return path


def save_copy(target, part):
    """Writes the part to the file the user chose (replacing it, as the save dialog asked)."""
    if not os.path.isabs(target) or os.path.isdir(target):
        raise IsADirectoryError(target)
    _write(target, mime.part_bytes(part), False)
    return os.path.getsize(target)
