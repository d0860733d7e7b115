"""Runs the real pavo under a private Xvfb display with temporary HOME and XDG directories.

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
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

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


class Display:
    """A private Xvfb server; DISPLAY for the processes started on it."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def close(self):
        stop(self.process)


def stop(process, grace=5.0):
    """Ends a process started in its own session, and everything it started."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class Session:
    """One temporary user: its directories, its display and the pavo processes started for it."""

    def __init__(self, page=None, config=None):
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
        self.display = Display()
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
                   DISPLAY=self.display.name, WEBKIT_DISABLE_COMPOSITING_MODE="1",
                   GDK_BACKEND="x11")
        if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
            env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        else:
            env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        return env

    def start(self, *arguments):
        """Starts pavo; the inspector gets a free port so that sessions never collide."""
        process = subprocess.Popen(
            [str(self.program), "--remote-debugging-port=%d" % free_port(), *arguments],
            env=self.environment(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True)
        self.processes.append(process)
        return process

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
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.05)
        raise AssertionError("timed out waiting for " + what)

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
