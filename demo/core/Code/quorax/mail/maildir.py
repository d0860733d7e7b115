"""Maildir file names: the unique part, the flags in the info part, and the renames that change them.

A message lives in new/ (delivered, never looked at) or cur/ (seen by a client); in cur/ its name
is "<unique>:2,<letters>" with the letters in ASCII order. Files starting with "." are not
messages, and tmp/ holds deliveries still being written.
"""
import os

DRAFT, FLAGGED, PASSED, REPLIED, SEEN, TRASHED = 1, 2, 4, 8, 16, 32
IN_NEW = 64
# The name on disk is not the one canonical_name() gives back for its flags.
ODD_NAME = 128

LETTERS = (("D", DRAFT), ("F", FLAGGED), ("P", PASSED), ("R", REPLIED), ("S", SEEN), ("T", TRASHED))
_BIT_OF_LETTER = dict(LETTERS)
INFO_PREFIX = "2,"


def split_name(name):
    """(unique part, info part or None) of a file name in new/ or cur/."""
    base, colon, info = name.partition(":")
    return base, (info if colon else None)


def flags_of(subdir, name):
    """The flag bits of the file subdir/name, ODD_NAME included when the name is not canonical."""
    base, info = split_name(name)
    bits = IN_NEW if subdir == "new" else 0
    if info is not None and info.startswith(INFO_PREFIX):
        for letter in info[len(INFO_PREFIX):]:
            bits |= _BIT_OF_LETTER.get(letter, 0)
    if canonical_name(base, bits) != subdir + "/" + name:
        bits |= ODD_NAME
    return bits


def letters_of(bits):
    return "".join(letter for letter, bit in LETTERS if bits & bit)


def canonical_name(base, bits):
    """The path below the Maildir that a message with these flags has by convention."""
    if bits & IN_NEW:
        return "new/" + base
    return "cur/" + base + ":" + INFO_PREFIX + letters_of(bits)


def with_letter(relative, letter, on):
    """The path below the Maildir of relative with the flag letter set or taken away (in cur/,
    letters in ASCII order), keeping letters this module does not know, such as keywords."""
    subdir, _, name = relative.partition("/")
    base, info = split_name(name)
    letters = info[len(INFO_PREFIX):] if info is not None and info.startswith(INFO_PREFIX) else ""
    letters = letters.replace(letter, "")
    if on:
        letters = "".join(sorted(letters + letter))
    return "cur/" + base + ":" + INFO_PREFIX + letters


def with_seen(relative):
    """The path below the Maildir of relative once it is marked seen (moved to cur/)."""
    return with_letter(relative, "S", True)


def with_unseen(relative):
    """The path of relative with the seen flag taken away (it stays in cur/)."""
    return with_letter(relative, "S", False)


def delivery_key(subdir, name, root):
    """Sort key of arrival: the delivery time a unique name starts with, else the file's time."""
    digits = name.split(".", 1)[0]
    if digits.isdigit():
        try:
            return int(digits)
        except ValueError:
            # Digits int() does not read (superscripts) or too many of them.
            pass
    try:
        return int(os.stat(os.path.join(root, subdir, name)).st_mtime)
    except OSError:
        return 0


def is_maildir(path):
    return os.path.isdir(os.path.join(path, "cur")) and os.path.isdir(os.path.join(path, "new"))


def listing(root):
    """(names in new/, names in cur/) of the message files; a missing subdirectory lists nothing.
    Any other failure (no permission, an I/O error, no descriptors left) raises OSError: an
    empty answer would read as a folder whose messages were all deleted."""
    found = []
    for subdir in ("new", "cur"):
        try:
            names = os.listdir(os.path.join(root, subdir))
        except FileNotFoundError:
            names = []
        found.append([name for name in names if name[0] != "."])
    return tuple(found)


def entries(new, cur):
    """The (subdir, name) of each file a listing names, new/ first."""
    return [("new", name) for name in new] + [("cur", name) for name in cur]


def scan(root):
    """Every message file as (subdir, name), new/ first."""
    return entries(*listing(root))


def directory_stamps(root):
    """What tells that new/ or cur/ changed: their modification times (None when unreadable)."""
    stamps = []
    for subdir in ("new", "cur"):
        try:
            info = os.stat(os.path.join(root, subdir))
            stamps.append((info.st_mtime_ns, info.st_ino))
        except OSError:
            stamps.append(None)
    return tuple(stamps)
