"""Changes to a Maildir's directories told by the kernel (inotify), so that watching a mailbox
costs nothing while nothing happens. Only entries coming and going are watched (a message
stored, renamed for a flag, moved or deleted, a folder made): what changes a directory's
modification time, which the callers' stamps compare. Where inotify cannot be had (another
system, the per-user limit of watches reached) fileno() is None and the callers poll."""
import ctypes
import errno
import os
import select
import socket
import struct
import sys
import threading

IN_MOVED_FROM = 0x40
IN_MOVED_TO = 0x80
IN_CREATE = 0x100
IN_DELETE = 0x200
IN_DELETE_SELF = 0x400
IN_MOVE_SELF = 0x800
IN_Q_OVERFLOW = 0x4000
IN_ONLYDIR = 0x01000000
IN_NONBLOCK = os.O_NONBLOCK
IN_CLOEXEC = 0o2000000
MASK = IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR
EVENT = struct.Struct("iIII")


def _libc():
    if not sys.platform.startswith("linux"):
        return None
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.inotify_init1.argtypes = [ctypes.c_int]
        libc.inotify_add_watch.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32]
        return libc
    except (OSError, AttributeError):
        return None


_LIBC = _libc()


class DirectoryWatch:
    def __init__(self):
        self.fd = None
        self.watched = {}
        if _LIBC is not None:
            fd = _LIBC.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
            if fd >= 0:
                self.fd = fd
            else:
                print("Maildir changes are polled for: inotify is not available (%s)."
                      % os.strerror(ctypes.get_errno()))

    def fileno(self):
        return self.fd

    def add(self, paths):
        """Watches each directory of paths not yet watched; one that cannot be watched (gone
        meanwhile) is left to the next call. When the system refuses more watches the whole
        watch gives up, and the callers poll from then on."""
        if self.fd is None:
            return
        for path in paths:
            if path in self.watched:
                continue
            descriptor = _LIBC.inotify_add_watch(self.fd, os.fsencode(path), MASK)
            if descriptor >= 0:
                self.watched[path] = descriptor
                continue
            number = ctypes.get_errno()
            if number in (errno.ENOSPC, errno.ENOMEM):
                print("Maildir changes are polled for: no more inotify watches (%s)." % os.strerror(number))
                self.close()
                return

    def changed(self):
        """Whether anything changed since the last call (reads every waiting event). A directory
        that went is forgotten, so that one made again by that name is watched anew."""
        if self.fd is None:
            return False
        changed = False
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return changed
            except OSError as error:
                print("Maildir changes are polled for: the watch failed (%s)." % error)
                self.close()
                return True
            if not data:
                return changed
            changed = True
            offset = 0
            while offset + EVENT.size <= len(data):
                descriptor, mask, _, length = EVENT.unpack_from(data, offset)
                offset += EVENT.size + length
                if mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW):
                    # Which one went is unknown after an overflow: all are watched again.
                    gone = [path for path, known in self.watched.items()
                            if known == descriptor or mask & IN_Q_OVERFLOW]
                    for path in gone:
                        del self.watched[path]

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
        self.fd = None
        self.watched = {}


def maildir_paths(root):
    """What to watch of a Maildir: its top (folders made), every folder directory below it (a
    folder's new/ and cur/ made after it), and each folder's new/ and cur/."""
    found = [root, os.path.join(root, "new"), os.path.join(root, "cur")]
    try:
        with os.scandir(root) as entries:
            for entry in entries:
                if entry.name.startswith(".") and len(entry.name) > 1 and entry.is_dir(follow_symlinks=False):
                    found += [entry.path, os.path.join(entry.path, "new"), os.path.join(entry.path, "cur")]
    except OSError:
        pass
    return found


class Wake:
    """An event that other threads set and that select() can wait on beside a watch."""

    def __init__(self):
        self.flag = threading.Event()
        self.reader, self.writer = socket.socketpair()
        self.reader.setblocking(False)
        self.writer.setblocking(False)

    def fileno(self):
        return self.reader.fileno()

    def set(self):
        self.flag.set()
        try:
            self.writer.send(b"w")
        except OSError:
            # Full (it is readable already) or closed.
            pass

    def is_set(self):
        return self.flag.is_set()

    def clear(self):
        self.flag.clear()
        try:
            while self.reader.recv(4096):
                pass
        except OSError:
            pass

    def wait(self, timeout=None, watch=None):
        """Until set, or the watch (a DirectoryWatch) has news, or timeout seconds pass;
        whether it is set."""
        waited = [self] + ([watch] if watch is not None and watch.fileno() is not None else [])
        if not self.flag.is_set():
            select.select(waited, [], [], timeout)
        return self.flag.is_set()
