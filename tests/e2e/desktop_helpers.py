"""What the e2e cases do on the session's desktop: answer a real file chooser with xdotool (the
accessibility tree tells when it is ready for Return), and make a test program the desktop's
handler of some types, which writes what it was given to a file."""

import subprocess

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from pavo_e2e import TIME_LIMIT, wait_window  # noqa: E402
from test_window import Desktop  # noqa: E402


def xdotool(session, *arguments):
    return subprocess.run(["xdotool", *arguments], env=session.environment(), check=True,
                          capture_output=True, text=True, timeout=TIME_LIMIT).stdout


def find_window(session, title):
    return wait_window(session.environment(), title, session.wait_for)


def answer_dialog(session, title, path):
    window = find_window(session, title)
    xdotool(session, "windowfocus", "--sync", window)
    if path is None:
        xdotool(session, "key", "Escape")
        return
    xdotool(session, "key", "ctrl+l")
    # A save dialog selects only the suggested name's stem: the whole entry is replaced.
    xdotool(session, "key", "ctrl+a")
    xdotool(session, "type", "--delay", "20", path)
    # The chooser takes in what was typed a while after it shows it, and ignores Return until its
    # default button (Open, Save) is enabled for it.
    desktop = Desktop(session)
    session.wait_for(lambda: takes(desktop, title, path), "the %s chooser to take %r" % (title, path))
    xdotool(session, "key", "Return")


def takes(desktop, title, path):
    """True when the chooser of that title shows the path in an entry and has its default button
    enabled."""
    app = desktop.application()
    choosers = desktop.find("file chooser", title, under=app, depth_limit=1) if app else []
    if not choosers:
        return False
    try:
        texts = [node.get_text_iface() for node in desktop.find("text", under=choosers[0], depth_limit=20, skip=(),
                                                                fresh=True)]
        buttons = [node.get_state_set() for node in desktop.find("push button", under=choosers[0], depth_limit=20,
                                                                 skip=())
                   if node.get_state_set().contains(Atspi.StateType.IS_DEFAULT)]
        return (any(text is not None and text.get_text(0, text.get_character_count()) == path for text in texts)
                and len(buttons) == 1 and buttons[0].contains(Atspi.StateType.SENSITIVE))
    except GLib.Error:  # a node went away meanwhile
        return False


def install_opener(session, types, argument="%f", name="test-opener"):
    """The session's default handler of the MIME types (and x-scheme-handler/... entries) given,
    taking a file (%f) or an address (%u); returns the file it writes its argument to, whole (a
    reader never finds it empty), and adds a line to what opened_by() reads. Handlers of other
    names installed before keep their types."""
    marker = session.root / (name + ".opened")
    opener = session.root / name
    opener.write_text("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\nprintf '%%s' \"$1\" > '%s.'$$ && mv '%s.'$$ '%s'\n"
                      % (_launches(marker), marker, marker, marker))
    opener.chmod(0o755)
    applications = session.home / ".local/share/applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / (name + ".desktop")).write_text(
        "[Desktop Entry]\nType=Application\nName=Test opener\nExec=%s %s\nMimeType=%s;\n"
        % (opener, argument, ";".join(types)))
    defaults = session.home / ".config/mimeapps.list"
    listed = defaults.read_text() if defaults.exists() else "[Default Applications]\n"
    defaults.write_text(listed + "".join("%s=%s.desktop\n" % (kind, name) for kind in types))
    return marker


def _launches(marker):
    return marker.with_suffix(".launches")


def opened_by(marker):
    """Every argument the opener of that marker was started with so far, in order."""
    path = _launches(marker)
    text = path.read_text() if path.exists() else ""
    # A line is written in one append: one without its end is still being written.
    return text.split("\n")[:-1]
