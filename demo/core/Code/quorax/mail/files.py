"""Attachments written to files: a private folder in the data directory for opening, or the
file the user chose in a save dialog."""
import mimetypes
import os
import re
import tempfile

from .. import private
from . import mime
from .text import neutralise

FOLDER = "Attachments"
NAME_LIMIT = 200
# Directory parts are cut off first; what is left must not hold a character file systems or
# shells treat specially.
_SEPARATORS = re.compile(r"[/\\]")
_UNSAFE = re.compile(r"[\0:*?\"<>|]")

# What the desktop would run rather than show, by the name's ending and by the declared type,
# each with the words the question to the person names it by.
_RUNNING_ENDINGS = {
    "a desktop entry": (".desktop", ".directory", ".flatpakref", ".flatpakrepo"),
    "a shell script": (".sh", ".bash", ".zsh", ".ksh", ".csh", ".fish", ".command", ".run"),
    "a script": (".py", ".pyw", ".pl", ".rb", ".php", ".js", ".mjs", ".jse", ".vbs", ".vbe", ".wsf", ".wsh",
                 ".ps1", ".psm1", ".bat", ".cmd", ".hta", ".applescript", ".scpt", ".lua", ".tcl"),
    "a program": (".exe", ".com", ".scr", ".pif", ".msi", ".msp", ".cpl", ".dll", ".so", ".elf",
                  ".appimage", ".x86_64", ".app", ".lnk", ".url", ".reg", ".inf", ".gadget"),
    "an archive of code": (".jar", ".war", ".ear", ".jnlp", ".apk", ".xpi", ".crx", ".whl", ".egg", ".pyz"),
    "a software package": (".deb", ".rpm", ".snap", ".pkg", ".dmg", ".msix", ".appx"),
}
_RUNNING_TYPES = {
    "a desktop entry": ("application/x-desktop", "application/vnd.flatpak.ref"),
    "a shell script": ("application/x-sh", "application/x-shellscript", "text/x-sh", "text/x-shellscript",
                       "application/x-csh"),
    "a script": ("application/x-python", "text/x-python", "application/x-perl", "text/x-perl",
                 "application/x-ruby", "application/javascript", "text/javascript", "application/x-javascript",
                 "application/x-php", "application/x-bat", "application/x-msdos-program", "text/vbscript",
                 "application/hta"),
    "a program": ("application/x-executable", "application/x-elf", "application/x-sharedlib",
                  "application/x-pie-executable", "application/x-msdownload", "application/x-dosexec",
                  "application/x-ms-dos-executable", "application/x-msi",
                  "application/vnd.microsoft.portable-executable",
                  "application/x-appimage", "application/x-ms-shortcut"),
    "an archive of code": ("application/java-archive", "application/x-java-archive", "application/x-jar",
                           "application/x-java-jnlp-file", "application/vnd.android.package-archive",
                           "application/x-xpinstall"),
    "a software package": ("application/vnd.debian.binary-package", "application/x-deb", "application/x-rpm",
                           "application/x-redhat-package-manager", "application/vnd.snap"),
}
# The first bytes of files that run whatever their name says: ELF and Windows programs, scripts
# with an interpreter line, desktop entries.
_RUNNING_STARTS = ((b"\x7fELF", "a program"), (b"MZ", "a program"), (b"#!", "a script"),
                   (b"[Desktop Entry]", "a desktop entry"))


def safe_name(name, content_type):
    """A file name from a mail for a file of our own: the base name only (no directory parts,
    nothing that reads as "..", no hidden file or home folder), no control or invisible
    characters, nothing file systems refuse, a bounded length; one made from the type when
    nothing is left."""
    name = _SEPARATORS.split(neutralise(name))[-1]
    name = _UNSAFE.sub("_", name).lstrip(" .~").rstrip(" .")
    while len(name.encode("utf-8")) > NAME_LIMIT:
        stem, dot, extension = name.rpartition(".")
        name = (stem[:-1] + dot + extension) if dot and len(extension) < 16 and stem else name[:-1]
    if not name:
        name = "attachment" + (mimetypes.guess_extension(content_type or "") or ".bin")
    return name


def shown_name(name, content_type):
    """The name a list shows: the safe name, or nothing when the mail gives none."""
    return safe_name(name, content_type) if name else ""


def running_kind(name, content_type, data=b""):
    """What the attachment is when opening it may run it ("a shell script"), else None."""
    lowered = name.lower()
    for kind, endings in _RUNNING_ENDINGS.items():
        if lowered.endswith(endings):
            return kind
    for kind, types in _RUNNING_TYPES.items():
        if (content_type or "").lower() in types:
            return kind
    for start, kind in _RUNNING_STARTS:
        if data.lstrip(b"\xef\xbb\xbf").startswith(start):
            return kind
    return None


def _write(path, data, exclusive):
    with private.open_file(path, exclusive) as stream:
        stream.write(data)


def open_copy(data_directory, part, name, confirmed=False):
    """Writes the part to a new private folder below data_directory/Attachments (never
    executable) and returns (the file's path, None), for the desktop's opener; or (None, what it
    is) without writing when opening it may run it and the person has not said yes."""
    content_type = part.get_content_type()
    name = safe_name(name, content_type)
    data = mime.part_bytes(part)
    kind = running_kind(name, content_type, data[:64])
    if kind is not None and not confirmed:
        return None, kind
    base = os.path.join(data_directory, FOLDER)
    private.makedirs(base)
    folder = tempfile.mkdtemp(dir=base)
    path = os.path.join(folder, name)
    _write(path, data, True)
    return path, kind


def save_copy(target, part):
    """Writes the part to the file the user chose (replacing it, as the save dialog asked)."""
    if not os.path.isabs(target) or os.path.isdir(target):
        raise IsADirectoryError(target)
    _write(target, mime.part_bytes(part), False)
    return os.path.getsize(target)
