"""Runs the real pavo under a private display with temporary HOME and XDG directories: Xvfb, or
with PAVO_E2E_BACKEND=wayland a headless Weston (cases that cannot apply there skip by name).

Each session runs its own copy of the program (bin/pavo beside its own bin/dist, lib/ leading to
the build's renderer module), so test pages are served as pavo://resources/ like the real UI.
A case writes a test page, starts pavo on it and reads what the page reports: with "debug" on
the page's console reaches "pavo-render-out.log", so a page reports with
console.log("E2E <name> <json>") and finishes with console.log("E2E-DONE") before window.close().
Every process started here is ended when the session closes, and every wait has a time limit.
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

# tests/, for the helpers the harness shares with the test mail servers.
sys.path.append(str(Path(__file__).resolve().parents[1]))
from process_group import stop_group  # noqa: E402

BUILD_DIR = Path(os.environ.get("PAVO_BUILD_DIR", Path(__file__).resolve().parents[2] / "build")).resolve()
PAVO = BUILD_DIR / "bin" / "pavo"
TIME_LIMIT = float(os.environ.get("PAVO_E2E_TIME_LIMIT", "30"))

# "[MM/DD/YYYY hh:mm:ss.mmm +HMM >thread] unit, function (line): text"
LOG_LINE = re.compile(
    r"^\[(\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d)\.(\d{3}) [+-]\d{3,4} >([^\]]+)\] (.*)$")
STATEMENT = re.compile(r"^([^,]+), ([^ ]+) \((\d+)\): (.*)$")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


BACKEND = os.environ.get("PAVO_E2E_BACKEND", "x11")
if BACKEND not in ("x11", "wayland"):
    raise RuntimeError("PAVO_E2E_BACKEND is x11 or wayland, not %r" % BACKEND)
WAYLAND = BACKEND == "wayland"
ARTEFACTS = Path(os.environ.get("PAVO_E2E_ARTEFACTS", BUILD_DIR / "e2e-artefacts"))
SCREEN = (1280, 1024)


def png_size(path):
    """(width, height) from a PNG's header."""
    header = Path(path).read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n", "%s is no PNG" % path
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def x11_only(reason):
    """Marks a case that cannot apply on Wayland; the reason is printed with the skip."""
    return pytest.mark.skipif(WAYLAND, reason="Wayland: " + reason)


# The reasons shared by many cases.
NO_SEAT = "the headless compositor has no seat, so no keys or pointer can be sent"
X_WINDOWS = "windows are found, focused and closed through X (xdotool, WM_DELETE_WINDOW)"


# The window manager's own configuration: one desktop, focus on click and for new windows, the
# title bar's buttons and drags on the pointer, and no key bindings, so every key a case sends
# reaches the program.
OPENBOX_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <theme><titleLayout>NLIMC</titleLayout></theme>
  <keyboard></keyboard>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
      <mousebind button="Left" action="DoubleClick"><action name="ToggleMaximize"/></mousebind>
    </context>
    <context name="Close"><mousebind button="Left" action="Click"><action name="Close"/></mousebind></context>
    <context name="Maximize">
      <mousebind button="Left" action="Click"><action name="ToggleMaximize"/></mousebind>
    </context>
    <context name="Iconify"><mousebind button="Left" action="Click"><action name="Iconify"/></mousebind></context>
  </mouse>
</openbox_config>
"""


class XDisplay:
    """A private Xvfb server with a window manager on it (Openbox, with a configuration of the
    display's own), as a user's desktop has one; at a scale above 1 the screen has that many more
    pixels, and GTK draws with GDK_SCALE."""

    def __init__(self, scale=1):
        self.scale = scale
        self.folder = Path(tempfile.mkdtemp(prefix="pavo-xvfb-"))
        self.window_manager = None
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % (SCREEN[0] * scale, SCREEN[1] * scale), "-nolisten", "tcp",
             # The server would reset whenever its last client leaves, refusing connections meanwhile.
             "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        try:
            self.start_window_manager()
        except BaseException:
            self.close()
            raise

    def start_window_manager(self):
        config = self.folder / "openbox-rc.xml"
        config.write_text(OPENBOX_CONFIG)
        # Openbox keeps its cache and session files under HOME and XDG; they stay in this folder.
        env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "WAYLAND_"))}
        env.update(DISPLAY=self.name, HOME=str(self.folder), XDG_CONFIG_HOME=str(self.folder / "config"),
                   XDG_CACHE_HOME=str(self.folder / "cache"), XDG_DATA_HOME=str(self.folder / "data"),
                   DBUS_SESSION_BUS_ADDRESS="disabled:")
        # Xvfb may name its display a moment before it takes connections.
        deadline = time.monotonic() + TIME_LIMIT
        while self.root_property(env, "_NET_SUPPORTING_WM_CHECK") is None:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("Xvfb on %s takes no connections" % self.name)
            time.sleep(0.05)
        self.wm_log = open(self.folder / "openbox.log", "w")
        self.window_manager = subprocess.Popen(
            ["openbox", "--sm-disable", "--config-file", str(config)],
            env=env, stdout=self.wm_log, stderr=subprocess.STDOUT, start_new_session=True)
        # Ready once it has claimed the screen: the root window then names its check window.
        while time.monotonic() < deadline and self.window_manager.poll() is None:
            if "window id #" in (self.root_property(env, "_NET_SUPPORTING_WM_CHECK") or ""):
                return
            time.sleep(0.05)
        raise RuntimeError("the window manager did not start on %s: %s" % (
            self.name, (self.folder / "openbox.log").read_text()))

    @staticmethod
    def root_property(env, name):
        """A property of the root window as xprop prints it; None while the server cannot be reached."""
        run = subprocess.run(["xprop", "-root", "-notype", name], env=env, capture_output=True, text=True,
                             timeout=TIME_LIMIT)
        return run.stdout if run.returncode == 0 else None

    def environment(self):
        return {"DISPLAY": self.name, "GDK_BACKEND": "x11", "GDK_SCALE": str(self.scale)}

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], env=dict(os.environ, DISPLAY=self.name),
                       check=True, timeout=30)

    def close(self):
        if self.window_manager is not None:
            stop(self.window_manager)
            self.wm_log.close()
        stop(self.process)
        shutil.rmtree(self.folder, ignore_errors=True)


class WaylandDisplay:
    """A private Weston on its headless backend, with the pixman renderer (it keeps the pixels a
    screenshot reads) and the debug protocol the screenshooter needs. Its socket lives in a
    runtime directory of its own; clients reach it by the socket's full path. At a scale above 1
    the output has that many more pixels and says so to clients (GDK_SCALE as well)."""

    def __init__(self, scale=1):
        self.scale = scale
        self.runtime = Path(tempfile.mkdtemp(prefix="pavo-weston-"))
        self.runtime.chmod(0o700)
        self.name = str(self.runtime / "wayland-0")
        (self.runtime / "weston.ini").write_text(
            "[core]\nidle-time=0\n[shell]\npanel-position=none\nbackground-color=0xff3c3c3c\nlocking=false\n")
        # Weston's systemd-notify module says READY=1 once its socket and shell are up.
        ready = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        ready.bind(str(self.runtime / "notify"))
        ready.settimeout(TIME_LIMIT)
        env = {key: value for key, value in os.environ.items() if not key.startswith(("WAYLAND_", "DISPLAY"))}
        env.update(XDG_RUNTIME_DIR=str(self.runtime), NOTIFY_SOCKET=str(self.runtime / "notify"))
        self.log = open(self.runtime / "weston.log", "w")
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--socket=wayland-0",
             # The size is in the output's logical units; its pixels are that times the scale.
             "--width=%d" % SCREEN[0], "--height=%d" % SCREEN[1], "--scale=%d" % scale,
             "--config=%s" % (self.runtime / "weston.ini"),
             "--modules=systemd-notify.so"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            message = ready.recv(256)
        except socket.timeout:
            message = b""
        finally:
            ready.close()
        if b"READY=1" not in message:
            self.close()
            raise RuntimeError("Weston did not start")

    def environment(self):
        return {"WAYLAND_DISPLAY": self.name, "GDK_BACKEND": "wayland", "GDK_SCALE": str(self.scale)}

    def screenshot(self, path):
        """weston-screenshooter writes wayland-screenshot-<time>.png into its working directory."""
        shots = Path(tempfile.mkdtemp(dir=self.runtime))
        subprocess.run(["weston-screenshooter"], cwd=shots, env=dict(os.environ, WAYLAND_DISPLAY=self.name),
                       check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        taken = list(shots.glob("*.png"))
        if len(taken) != 1:
            raise RuntimeError("weston-screenshooter wrote %d pictures" % len(taken))
        shutil.move(str(taken[0]), str(path))

    def close(self):
        stop(self.process)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


Display = WaylandDisplay if WAYLAND else XDisplay


def window_geometry(env, window):
    """Where an X window is on the screen and its size (X, Y, WIDTH, HEIGHT), by xwininfo:
    under a window manager xdotool's getwindowgeometry counts the frame's offset twice."""
    info = subprocess.run(["xwininfo", "-id", str(window)], env=env, check=True, capture_output=True, text=True,
                          timeout=TIME_LIMIT).stdout
    fields = {"X": "Absolute upper-left X", "Y": "Absolute upper-left Y", "WIDTH": "Width", "HEIGHT": "Height"}
    return {key: int(re.search(r"^\s*%s:\s*(-?\d+)" % label, info, re.M).group(1)) for key, label in fields.items()}


def frame_geometry(env, window):
    """Where the window manager's frame around an X window is and its outer size: the position a
    program sets and reads (NorthWest gravity) is the frame's."""
    inner = window_geometry(env, window)
    extents = subprocess.run(["xprop", "-id", str(window), "-notype", "_NET_FRAME_EXTENTS"], env=env, check=True,
                             capture_output=True, text=True, timeout=TIME_LIMIT).stdout
    left, right, top, bottom = (int(n) for n in re.findall(r"\d+", extents.partition("=")[2]))
    return {"X": inner["X"] - left, "Y": inner["Y"] - top,
            "WIDTH": inner["WIDTH"] + left + right, "HEIGHT": inner["HEIGHT"] + top + bottom}


def visible_windows(env, title):
    """The ids of the visible X windows of exactly that title. A search fails with BadWindow when
    a window it walks goes away meanwhile (a closing dialog, a window of the toolkit's own); it is
    made again then."""
    deadline = time.monotonic() + TIME_LIMIT
    while True:
        search = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], env=env,
                                capture_output=True, text=True, timeout=TIME_LIMIT)
        if "X Error" not in search.stderr or time.monotonic() > deadline:
            return search.stdout.split()


def wait_until(condition, what, limit=TIME_LIMIT, said=lambda: ""):
    """Until condition() is true; raises when `limit` seconds pass, with what said() adds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what + said())


def wait_window(env, title, wait=wait_until):
    """The id of a visible X window of exactly that title, once there is one (waited for with
    wait(condition, what), a session's wait_for for one)."""
    found = []
    wait(lambda: found.extend(visible_windows(env, title)) or found, "the %s window" % title)
    return found[0]


def stop(process, grace=5.0):
    """Ends a process started in its own session, and everything it started."""
    stop_group(process, grace)


class Session:
    """One temporary user: its directories, its display and the pavo processes started for it."""

    def __init__(self, page=None, config=None, scale=1):
        self.root = Path(tempfile.mkdtemp(prefix="pavo-e2e-"))
        self.home = self.root / "home"
        self.runtime = self.root / "run"
        for path in (self.home, self.runtime, self.home / ".config", self.home / ".local/share"):
            path.mkdir(parents=True)
        self.runtime.chmod(0o700)
        bin_dir = self.root / "bin"
        bin_dir.mkdir()
        self.program = bin_dir / "pavo"
        shutil.copy2(PAVO, self.program)
        # The program starts its support tool from beside itself.
        (bin_dir / "pavo-support-tool").symlink_to(BUILD_DIR / "bin" / "pavo-support-tool")
        self.pages = bin_dir / "dist"
        shutil.copytree(BUILD_DIR / "bin" / "dist", self.pages)
        (self.root / "lib").symlink_to(BUILD_DIR / "lib")
        (self.root / "share").symlink_to(BUILD_DIR / "share")
        self.display = Display(scale)
        self.processes = []
        settings = {"debug": True}
        if page is not None:
            settings["ui_url"] = self.write_page("index.html", page)
        settings.update(config or {})
        (self.home / ".pavoconfig").write_text(json.dumps(settings))

    @property
    def data_dir(self):
        return self.home / ".local/share/Quorax/Pavo/Data"

    def prepare_data(self):
        """The data directory as after an earlier run of this version, so that the first-run
        relocation leaves the files a case puts there alone. Returns the directory."""
        self.data_dir.mkdir(parents=True, exist_ok=True)
        (self.data_dir / "hasrun.txt").write_text("1.0.186")
        return self.data_dir

    def write_page(self, name, html):
        path = self.pages / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(html)
        return "pavo://resources/" + name

    def environment(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "WAYLAND_", "DBUS_SESSION"))}
        env.update(HOME=str(self.home), XDG_RUNTIME_DIR=str(self.runtime),
                   XDG_CONFIG_HOME=str(self.home / ".config"),
                   XDG_DATA_HOME=str(self.home / ".local/share"),
                   XDG_CACHE_HOME=str(self.home / ".cache"),
                   WEBKIT_DISABLE_COMPOSITING_MODE="1")
        env.pop("DISPLAY", None)
        env.update(self.display.environment())
        if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
            env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        else:
            env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        return env

    def start(self, *arguments, cwd=None, env=None):
        """Starts pavo, with more environment if given (as a launcher sets it); the inspector
        gets a free port so that sessions never collide."""
        process = subprocess.Popen(
            [str(self.program), "--remote-debugging-port=%d" % free_port(), *arguments],
            env={**self.environment(), **(env or {})}, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True, cwd=cwd)
        self.processes.append(process)
        return process

    def screenshot(self, name):
        """The whole screen as NAME-BACKEND.png in the artefacts folder; returns its path."""
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTEFACTS / ("%s-%s.png" % (name, BACKEND))
        self.display.screenshot(path)
        return path

    def read(self, name):
        path = self.data_dir / name
        return path.read_text(errors="replace") if path.exists() else ""

    def log_lines(self, name):
        return [line for line in self.read(name).replace("\r\n", "\n").split("\n") if line]

    def reports(self):
        """The page's E2E reports by name (the last one of a name wins)."""
        found = {}
        for line in self.read("pavo-render-out.log").splitlines():
            match = re.search(r"CONSOLE LOG E2E (\S+) (.*)$", line)
            if match:
                found[match.group(1)] = json.loads(match.group(2))
        return found

    def wait_for(self, condition, what, limit=TIME_LIMIT):
        wait_until(condition, what, limit, lambda: "".join(self.ended()))

    def ended(self):
        """What each process started here that has ended said last, for the report of a wait that
        timed out (a program that could not start is waited for in vain)."""
        for process in self.processes:
            if process.poll() is None or process.stdout is None or process.stdout.closed:
                continue
            # Whatever it started may still hold the pipe open.
            os.set_blocking(process.stdout.fileno(), False)
            said = (process.stdout.read() or b"").decode(errors="replace").strip()[-1000:]
            yield "\n%s ended with %d: %s" % (process.args[0], process.returncode, said or "(nothing)")

    def wait_done(self, limit=TIME_LIMIT):
        self.wait_for(lambda: "CONSOLE LOG E2E-DONE" in self.read("pavo-render-out.log"),
                      "the page's E2E-DONE", limit)

    def wait_exit(self, process, limit=TIME_LIMIT):
        try:
            return process.wait(limit)
        except subprocess.TimeoutExpired:
            raise AssertionError("pavo did not end within %.0f s" % limit) from None

    def close(self):
        for process in self.processes:
            stop(process)
        self.display.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# Page helpers: report(name, value) and done() for the pages of the cases.
PAGE_SCRIPT = """
<script>
function report(name, value) { console.log("E2E " + name + " " + JSON.stringify(value)); }
function done() { console.log("E2E-DONE"); setTimeout(function () { window.close(); }, 50); }
</script>
"""


def page(body):
    return "<!DOCTYPE html><html><head><meta charset='utf-8'>" + PAGE_SCRIPT + "</head><body>" + body + "</body></html>"
