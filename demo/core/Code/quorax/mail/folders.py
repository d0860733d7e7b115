"""Maildir++ folders: the Maildir itself is the inbox, each ".Name" directory beside its cur/
and new/ a folder ("." in a name separates levels). Messages move between them by rename."""
import os

from .. import private
from . import maildir

INBOX = ""
# Folders the UI offers by role, created on first use, listed in this order before the others.
ROLES = (("Drafts", "drafts"), ("Sent", "sent"), ("Archive", "archive"), ("Trash", "trash"),
         ("Junk", "junk"))
_ROLE_OF = dict(ROLES)
# Listed even before they exist.
OFFERED = ("Drafts", "Sent", "Archive", "Trash")


def role_of(folder_id):
    return "inbox" if folder_id == INBOX else _ROLE_OF.get(folder_id, "")


def directory(root, folder_id):
    return root if folder_id == INBOX else os.path.join(root, "." + folder_id)


def valid_id(folder_id):
    """A folder name from the UI names a directory directly below the Maildir, nothing else."""
    return (folder_id == INBOX or (isinstance(folder_id, str) and folder_id.strip(".") == folder_id
                                   and "/" not in folder_id and "\0" not in folder_id and ".." not in folder_id))


def discover(root):
    """Ids of the folders on disk: the inbox, then the role folders, then the others by name."""
    found = []
    try:
        with os.scandir(root) as entries:
            for entry in entries:
                name = entry.name
                if (name.startswith(".") and len(name) > 1 and valid_id(name[1:])
                        and maildir.is_maildir(entry.path)):
                    found.append(name[1:])
    except OSError:
        pass
    return ordered([INBOX] + found)


def ordered(ids):
    """The inbox first, then the role folders in their order, then the others by name."""
    order = {name: at for at, (name, _) in enumerate(ROLES)}
    return sorted(set(ids), key=lambda name: (name != INBOX, order.get(name, len(order)), name.lower()))


def display_name(folder_id):
    return "Inbox" if folder_id == INBOX else folder_id.replace(".", "/")


def create(root, folder_id):
    """Makes the folder (cur, new, tmp and the maildirfolder mark) when it is missing."""
    path = directory(root, folder_id)
    for subdir in ("cur", "new", "tmp"):
        private.makedirs(os.path.join(path, subdir))
    if folder_id != INBOX:
        open(os.path.join(path, "maildirfolder"), "a").close()
    return path


def move(source_root, relative, target_root):
    """Renames the message file source_root/relative to the same name in target_root; never
    over an existing file. Returns the path below target_root."""
    target = os.path.join(target_root, relative)
    if os.path.lexists(target):
        raise FileExistsError(target)
    os.rename(os.path.join(source_root, relative), target)
    return relative


def remove_empty(path):
    """Removes a folder that holds no message: its cur, new and tmp (their files starting with
    "." too), its mark, then itself. Raises OSError, leaving it whole, when a message is there."""
    for subdir in ("cur", "new", "tmp"):
        names = [name for name in os.listdir(os.path.join(path, subdir)) if not name.startswith(".")]
        if names:
            raise OSError(39, "it still holds messages" if subdir != "tmp" else "a message is being written into it")
    for subdir in ("cur", "new", "tmp"):
        directory = os.path.join(path, subdir)
        for name in os.listdir(directory):
            os.unlink(os.path.join(directory, name))
        os.rmdir(directory)
    for name in os.listdir(path):
        entry = os.path.join(path, name)
        if os.path.isdir(entry) and not os.path.islink(entry):
            raise OSError(39, "it holds a directory %s" % name)
        os.unlink(entry)
    os.rmdir(path)
