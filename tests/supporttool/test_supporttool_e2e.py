"""The real pavo-support-tool on a private display, driven with xdotool as a person would (on X11;
the cases that need keys, the pointer or X windows skip on Wayland)."""

import ctypes
import os
import select
import shutil
import subprocess
import tempfile
import time
import zipfile
from pathlib import Path

import pytest

from pavo_e2e import (BUILD_DIR, NO_SEAT, SCREEN, TIME_LIMIT, X_WINDOWS, Display, frame_geometry, stop,
                      wait_window, window_geometry, x11_only)

TOOL = BUILD_DIR / "bin" / "pavo-support-tool"
TITLE = "Pavo Support Tool"
ZIP_RUNNING = "Please wait while the support tool creates a zip archive containing Pavo's log files."
ZIP_DONE = "Successfully created zip file containing Pavo logs."
DELETE_DONE = "Pavo's data files have been successfully deleted."
# The OK button's centre in the dialog, from the template's 252, 121, 50 x 14 units.
OK_CENTRE = ((252 + 25) * 6 // 4, (121 + 7) * 13 // 8)


class User:
    """A temporary home on a private display, and the tool processes started for it."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="pavo-support-e2e-"))
        self.home = self.root / "home"
        self.desktop = self.home / "Desktop"
        self.data = self.home / ".local/share/Quorax/Pavo/Data"
        self.data.mkdir(parents=True)
        self.runtime = self.root / "run"
        self.runtime.mkdir(mode=0o700)
        self.display = Display()
        self.processes = []

    def environment(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "WAYLAND_", "DBUS_SESSION"))}
        env.update(HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / ".config"),
                   XDG_DATA_HOME=str(self.home / ".local/share"), XDG_RUNTIME_DIR=str(self.runtime), NO_AT_BRIDGE="1",
                   DBUS_SESSION_BUS_ADDRESS="disabled:")
        env.pop("DISPLAY", None)
        env.update(self.display.environment())
        return env

    def start(self, *arguments, program=TOOL):
        process = subprocess.Popen([str(program), *arguments], env=self.environment(),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   bufsize=0, start_new_session=True)
        self.processes.append(process)
        return process

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.environment(), check=True,
                              capture_output=True, text=True, timeout=TIME_LIMIT).stdout

    def find_window(self):
        """The tool's window once it is mapped: (id, x, y, width, height)."""
        window = wait_window(self.environment(), TITLE)
        values = window_geometry(self.environment(), window)
        return window, values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def write_data(self, relative, text):
        path = self.data / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def close(self):
        for process in self.processes:
            stop(process)
        self.display.close()
        shutil.rmtree(self.root, ignore_errors=True)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def ask_to_close(display_name, window):
    """What a window manager sends when the user clicks the caption's close button."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    assert display, "cannot open " + display_name
    event = _ClientMessage(type=33, display=display, window=int(window), format=32)  # ClientMessage
    event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    assert x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


@pytest.fixture
def user():
    session = User()
    yield session
    session.close()


def read_line(process, limit=TIME_LIMIT):
    """The next line the tool writes on standard output (read unbuffered, byte by byte)."""
    deadline = time.monotonic() + limit
    line = b""
    while not line.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([process.stdout], [], [], remaining)[0]:
            raise AssertionError("no line from the tool within %.0f s (so far %r)" % (limit, line))
        byte = process.stdout.read(1)
        if not byte:
            raise AssertionError("the tool ended its output (so far %r)" % line)
        line += byte
    return line.decode().rstrip("\n")


def wait_exit(process, limit=TIME_LIMIT):
    try:
        return process.wait(limit)
    except subprocess.TimeoutExpired:
        raise AssertionError("the tool did not end within %.0f s" % limit) from None


@x11_only("a client cannot place its own window, nor read where it is, and " + NO_SEAT)
def test_zip_logs_dialog_is_centred_shows_success_and_closes_on_ok_clicked(user):
    user.write_data("pavo-frame.log", "frame log\n")
    user.write_data("pavo-frame.log.1", "old frame log\n")
    user.write_data("install-core.log", "installer log\n")
    user.write_data("sub/x.log", "sub log\n")
    process = user.start("zip-logs", "--parent-window", "0", "0", "0", "0")

    window, x, y, width, height = user.find_window()
    # The tool centres its own size; the window manager puts the frame's corner where it asked.
    frame = frame_geometry(user.environment(), window)
    assert (frame["X"], frame["Y"]) == ((SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2)
    assert read_line(process) == ZIP_RUNNING
    assert read_line(process) == ZIP_DONE
    assert process.poll() is None, "the dialog waits for OK"

    user.xdotool("mousemove", "--sync", str(x + OK_CENTRE[0]), str(y + OK_CENTRE[1]))
    user.xdotool("click", "1")
    assert wait_exit(process) == 0

    with zipfile.ZipFile(user.desktop / "PavoLogs.zip") as archive:
        assert sorted(archive.namelist()) == ["install-core.log", "pavo-frame.log", "sub/x.log"]
        assert archive.read("sub/x.log") == b"sub log\n"
    assert sorted(p.name for p in user.desktop.iterdir()) == ["PavoLogs.zip"]


@x11_only(NO_SEAT)
def test_delete_data_closes_on_enter_once_done(user):
    user.write_data("config.json", "{}")
    user.write_data("pavo-frame.log", "log\n")
    user.write_data("Core-1.0/version.txt", "1.0")
    process = user.start("delete-data")

    window = user.find_window()[0]
    read_line(process)
    assert read_line(process) == DELETE_DONE
    user.xdotool("windowfocus", "--sync", window)
    user.xdotool("key", "Return")
    assert wait_exit(process) == 0
    assert sorted(p.name for p in user.data.iterdir()) == ["config.json"]


@x11_only(NO_SEAT)
def test_an_unknown_argument_shows_the_error_box_and_exits_with_1(user):
    process = user.start("ZIP-LOGS")

    window = user.find_window()[0]
    user.xdotool("windowfocus", "--sync", window)
    user.xdotool("key", "Return")
    assert wait_exit(process) == 1
    assert process.stderr.read().decode() == "Unrecognized parameter: ZIP-LOGS\n"
    assert not user.desktop.exists()


def test_too_few_numbers_exit_with_1_without_a_box(user):
    process = user.start("zip-logs", "--parent-window", "10", "20", "30")
    assert wait_exit(process) == 1
    assert process.stdout.read() == b"" and process.stderr.read() == b""


def test_goes_on_after_the_wait_when_the_main_program_keeps_running(user):
    fake = user.root / "pavo"
    shutil.copy2(shutil.which("sleep"), fake)
    user.start("60", program=fake)
    user.write_data("pavo-frame.log", "log\n")

    process = user.start("zip-logs", "--no-wait-for-ok")
    assert read_line(process) == ZIP_RUNNING
    assert read_line(process) == ZIP_DONE
    assert wait_exit(process) == 0
    assert (user.desktop / "PavoLogs.zip").exists()


def test_no_wait_for_ok_reports_a_failed_job_in_its_exit_code(user):
    user.write_data("pavo-frame.log", "log\n")
    os.symlink("/nonexistent/target", user.data / "vanished.log")
    user.desktop.mkdir(parents=True)
    (user.desktop / "PavoLogs.zip").write_bytes(b"earlier")

    process = user.start("zip-logs", "--no-wait-for-ok")
    read_line(process)
    assert read_line(process) == "Failed to create zip file of Pavo logs."
    assert wait_exit(process) == 2
    assert sorted(p.name for p in user.desktop.iterdir()) == ["PavoLogs.zip"]
    assert (user.desktop / "PavoLogs.zip").read_bytes() == b"earlier"


@x11_only(X_WINDOWS)
def test_closing_while_the_job_runs_ends_the_tool_and_leaves_no_partial_archive(user):
    user.write_data("install-core.log", "installer log\n")
    # Opening a named pipe for reading waits for a writer, so the job stays at this file.
    os.mkfifo(user.data / "pavo-frame.log")
    process = user.start("zip-logs")

    window = user.find_window()[0]
    assert read_line(process) == ZIP_RUNNING
    ask_to_close(user.display.name, window)
    assert wait_exit(process) == 0
    assert list(user.desktop.iterdir()) == []
