"""Folders the person makes, renames and deletes in an account's mailbox: done on the server
first (CREATE, RENAME, DELETE), then on the local copy and its sync state, all on the account's
thread between two syncs, so that a sync never meets a folder half renamed (it would take the
messages it cannot find for deleted ones)."""
import imaplib
import os

from ..mail import folders as local_folders
from .imapsync import SyncError, _check, list_folders, quote
from .localstore import SAFE, LocalFolder, local_folder


class FolderError(Exception):
    """Why a folder could not be made, renamed or deleted; the text is for the person."""


def valid_name(part):
    """A folder name part the local copy names the same as the server does."""
    return bool(part) and all(SAFE.match(c) for c in part)


def _server_folders(imap):
    found = list_folders(imap)
    separator = next((folder.separator for folder in found if folder.separator), "/")
    return {folder.relative: folder for folder in found}, separator


def _server_name(folder_id, separator):
    return separator.join(folder_id.split("."))


def apply(imap, sync, root, op):
    """Does op ("create", id), ("rename", id, new id) or ("delete", id, Trash's id) on the
    server and here; raises FolderError, or imaplib's and the sync's errors."""
    kind, folder_id = op[0], op[1]
    known, separator = _server_folders(imap)
    relative = "." + folder_id
    try:
        if kind == "create":
            name = _server_name(folder_id, separator)
            if local_folder(name, separator) != relative:
                raise FolderError("The server cannot name a folder %s." % folder_id.replace(".", "/"))
            if relative not in known:
                _check(imap.create(quote(name)), "CREATE")
            LocalFolder(root, relative).create()
        elif kind == "rename":
            _rename(imap, sync, root, known, separator, relative, "." + op[2])
        elif kind == "delete":
            _delete(imap, sync, root, known, relative, "." + op[2])
    except (SyncError, imaplib.IMAP4.error) as error:
        if isinstance(error, imaplib.IMAP4.abort):
            raise
        raise FolderError("The server refused: %s" % error) from None


def _rename(imap, sync, root, known, separator, relative, new_relative):
    folder = known.get(relative)
    if folder is None:
        raise FolderError("The server has no folder %s." % relative[1:].replace(".", "/"))
    new_name = _server_name(new_relative[1:], separator)
    if local_folder(new_name, separator) != new_relative:
        raise FolderError("The server cannot name a folder %s." % new_relative[1:].replace(".", "/"))
    if os.path.lexists(os.path.join(root, new_relative)):
        raise FolderError("There is a folder %s already." % new_relative[1:].replace(".", "/"))
    # What was changed here goes out under the old name first.
    moved = [entry for entry in known.values()
             if entry.name == folder.name or entry.name.startswith(folder.name + (folder.separator or separator))]
    sync.run(imap, only=[entry.name for entry in moved])
    _check(imap.rename(quote(folder.name), quote(new_name)), "RENAME")
    with os.scandir(root) as entries:
        locals_ = sorted((entry.name for entry in entries
                          if entry.name == relative or entry.name.startswith(relative + ".")), key=len)
    for name in locals_:
        os.rename(os.path.join(root, name), os.path.join(root, new_relative + name[len(relative):]))
    for entry in moved:
        old_path = sync.states.path(entry.name)
        if not os.path.exists(old_path):
            continue
        state = sync.states.load(entry.name)
        state["name"] = new_name + entry.name[len(folder.name):]
        sync.states.save(state)
        os.remove(old_path)


def _delete(imap, sync, root, known, relative, trash_relative):
    folder = known.get(relative)
    path = os.path.join(root, relative)
    if folder is not None:
        trash = known.get(trash_relative)
        # The messages moved to Trash here are moved there on the server before the folder goes.
        sync.run(imap, only=[folder.name] + ([trash.name] if trash else []))
        status, data = imap.select(quote(folder.name))
        if status == "OK" and data and data[0] not in (b"0", None):
            raise FolderError("%s still holds %s messages on the server; it is kept."
                              % (folder.name, data[0].decode("ascii", "replace")))
        _check(imap.unselect() if hasattr(imap, "unselect") and "UNSELECT" in imap.capabilities
               else imap.close(), "CLOSE")
        _check(imap.delete(quote(folder.name)), "DELETE")
        state = sync.states.path(folder.name)
        if os.path.exists(state):
            os.remove(state)
    if os.path.isdir(path):
        try:
            local_folders.remove_empty(path)
        except OSError as error:
            raise FolderError("The local copy of the folder cannot be removed: %s." % (error.strerror or error))
