"""Files and folders the Core writes are the person's alone: folders 0700, files 0600, whatever
the umask; what an earlier version left open to others is tightened when the Core starts."""
import os
import stat

FOLDER_MODE = 0o700
FILE_MODE = 0o600


def makedirs(path):
    """os.makedirs with every folder it makes private (os.makedirs gives the mode to the last only)."""
    if os.path.isdir(path):
        return
    parent = os.path.dirname(path)
    if parent and parent != path:
        makedirs(parent)
    try:
        os.mkdir(path, FOLDER_MODE)
    except FileExistsError:
        if not os.path.isdir(path):
            raise


def open_file(path, exclusive=False):
    """A binary file for writing, created private (and made so when it was there already)."""
    flags = os.O_WRONLY | os.O_CREAT | (os.O_EXCL if exclusive else os.O_TRUNC) | getattr(os, "O_CLOEXEC", 0)
    descriptor = os.open(path, flags, FILE_MODE)
    try:
        os.fchmod(descriptor, FILE_MODE)
    except BaseException:
        os.close(descriptor)
        raise
    return os.fdopen(descriptor, "wb")


def keep_private(path):
    """Creates the file empty and private when it is missing, and makes it private when it is
    there; never truncates it (for files another library opens, such as a database)."""
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOFOLLOW", 0),
                         FILE_MODE)
    try:
        os.fchmod(descriptor, FILE_MODE)
    finally:
        os.close(descriptor)


def _tighten_one(path, mode):
    try:
        os.chmod(path, FOLDER_MODE if stat.S_ISDIR(mode) else stat.S_IMODE(mode) & 0o700)
        return 1
    except OSError:
        return 0


def _tighten_below(directory, always):
    """A folder already private was made by this version or tightened whole before (a folder is
    changed after its contents), so it is not read again unless always."""
    try:
        mode = os.lstat(directory).st_mode
    except OSError:
        return 0
    if stat.S_ISLNK(mode) or not always and not mode & 0o077:
        return 0
    changed = 0
    try:
        with os.scandir(directory) as entries:
            listed = list(entries)
    except OSError:
        listed = []
    for entry in listed:
        try:
            entry_mode = entry.stat(follow_symlinks=False).st_mode
        except OSError:
            continue
        if stat.S_ISDIR(entry_mode):
            changed += _tighten_below(entry.path, False)
        elif not stat.S_ISLNK(entry_mode) and entry_mode & 0o077:
            changed += _tighten_one(entry.path, entry_mode)
    if mode & 0o077:
        changed += _tighten_one(directory, mode)
    return changed


def tighten(root):
    """Takes group and other access off the folders and files below root that an earlier version
    left open (the owner's own bits stay: a Core's program files keep theirs). Links are not
    followed; what cannot be changed is left as it is. Returns how many were changed."""
    return _tighten_below(root, True)
