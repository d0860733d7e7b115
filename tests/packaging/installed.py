"""Checks shared by the install-tree and package tests: the tree an installation leaves below
its prefix, and one run of the installed program under a private display."""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import pavo_e2e  # noqa: E402

TIME_LIMIT = 30.0

# Below the prefix: every file and link an installation must leave (the Python modules by
# their name's start, as their ending carries the interpreter's tag).
EXPECTED_FILES = [
    "bin/pavo",
    "bin/pavo-support-tool",
    "lib/pavo/pavo",
    "lib/pavo/pavo-support-tool",
    "lib/pavo/renderer/libpavo-renderer.so",
    "lib/pavo/dist/index.html",
    "lib/pavo/dist/purify.min.js",
    "lib/pavo/dist/corepkg-win32.zip",
    "lib/pavo/Core/version.txt",
    "lib/pavo/Core/Code/quorax/startup.py",
    "lib/pavo/Core/SampleMaildir/cur",
    "share/applications/pavo.desktop",
    "share/metainfo/com.quorax.Pavo.metainfo.xml",
    "share/icons/hicolor/scalable/apps/pavo.svg",
    "share/icons/hicolor/16x16/apps/pavo.png",
    "share/icons/hicolor/32x32/apps/pavo.png",
    "share/icons/hicolor/48x48/apps/pavo.png",
    "share/icons/hicolor/128x128/apps/pavo.png",
    "share/doc/pavo/copyright",
    "share/doc/pavo/changelog.gz",
    "share/man/man1/pavo.1.gz",
    "share/man/man1/pavo-support-tool.1.gz",
]
PYTHON_MODULES = ["fixhash.cpython-", "_prober.cpython-", "_mmsg.cpython-"]
PROGRAM_DIRECTORY_ENTRIES = {"pavo", "pavo-support-tool", "renderer", "dist", "Core", "python"}


def tree_problems(prefix):
    """What is wrong with the tree below prefix, as texts; empty when it is right."""
    prefix = Path(prefix)
    problems = []
    for name in EXPECTED_FILES:
        if not (prefix / name).exists():
            problems.append("missing " + name)
    bin_dir = prefix / "bin"
    for entry in sorted(bin_dir.iterdir()) if bin_dir.is_dir() else []:
        target = os.readlink(entry) if entry.is_symlink() else None
        if target != "../lib/pavo/" + entry.name:
            problems.append("bin/%s is not a link to ../lib/pavo/%s (%s)" % (entry.name, entry.name, target))
    program_dir = prefix / "lib/pavo"
    if program_dir.is_dir():
        extra = {entry.name for entry in program_dir.iterdir()} - PROGRAM_DIRECTORY_ENTRIES
        if extra:
            problems.append("unexpected in lib/pavo: " + ", ".join(sorted(extra)))
        for program in ("pavo", "pavo-support-tool"):
            if not os.access(program_dir / program, os.X_OK):
                problems.append("lib/pavo/%s is not executable" % program)
    renderer_dir = program_dir / "renderer"
    if renderer_dir.is_dir() and sorted(e.name for e in renderer_dir.iterdir()) != ["libpavo-renderer.so"]:
        problems.append("the renderer directory holds more than the renderer module")
    python_dir = program_dir / "python"
    names = sorted(e.name for e in python_dir.iterdir()) if python_dir.is_dir() else []
    for module in PYTHON_MODULES:
        if not any(name.startswith(module) and name.endswith(".so") for name in names):
            problems.append("missing Python module " + module + "*.so")
    for size in (16, 32, 48, 128):
        icon = prefix / ("share/icons/hicolor/%dx%d/apps/pavo.png" % (size, size))
        if icon.exists() and png_size(icon) != (size, size):
            problems.append("%s is %r" % (icon.name, png_size(icon)))
    return problems


def png_size(path):
    header = Path(path).read_bytes()[:24]
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


# The page the installed program shows: it reports whether the renderer module gave it the
# root object, then closes the window.
CHECK_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var root = typeof _pavo;
console.log("INSTALLED " + JSON.stringify({root: root, version: root == "object" ? _pavo.getVersion() : ""}));
setTimeout(function () { window.close(); }, 50);
</script></head><body></body></html>"""


# Beside the bundled page: once its mail list is filled, reports the list and the status line,
# then closes the window.
MAILBOX_DRIVER = """<script>
var waited = setInterval(function () {
  var list = document.getElementById("mailList"), status = document.getElementById("mailStatus");
  if (!list || !status || !list.children.length || !/messages/.test(status.textContent)) return;
  clearInterval(waited);
  // The list is virtual: each row it shows tells how many there are.
  console.log("INSTALLED " + JSON.stringify({items: Number(list.children[0].getAttribute("aria-setsize")),
                                             status: status.textContent}));
  setTimeout(function () { window.close(); }, 50);
}, 50);
</script>"""


# What the bundled page's status line says on a first run with the sample mailbox, which the
# demo Core copies into the data directory.
SAMPLE_MAILBOX_STATUS = re.compile(
    r"^Core ready · Inbox · .*/Quorax/Pavo/Data/SampleMaildir · 40 messages, \d+ unread · sample mailbox$")


def run_once(program, dist):
    """Runs program (bin/pavo of a tree) once on a test page written into dist, with a
    temporary home, under a private display. Returns (exit code, report, output)."""
    return run_page(program, dist, CHECK_PAGE)


def sample_mailbox_problems(program, dist):
    """What is wrong with the first run of program on the bundled page as it ships, which must
    list the sample mailbox; empty when nothing is."""
    index = (Path(dist) / "index.html").read_text()
    code, report, output = run_page(program, dist, index.replace("</body>", MAILBOX_DRIVER + "</body>", 1))
    if code != 0 or report is None:
        return ["exit code %r, no report: %s" % (code, output)]
    if report["items"] != 40 or not SAMPLE_MAILBOX_STATUS.match(report["status"]):
        return ["not the sample mailbox: %r" % report]
    return []


def run_page(program, dist, html):
    """Runs program once on the page html, written into dist beside the bundled page, with a
    temporary home, under a private display. Returns (exit code, its INSTALLED report, output)."""
    page = Path(dist) / "installed-check.html"
    page.write_text(html)
    root = Path(tempfile.mkdtemp(prefix="pavo-installed-"))
    display = pavo_e2e.Display()
    process = None
    try:
        home, runtime = root / "home", root / "run"
        for path in (home / ".config", home / ".local/share", runtime):
            path.mkdir(parents=True)
        runtime.chmod(0o700)
        (home / ".pavoconfig").write_text(json.dumps({"debug": True, "ui_url": "pavo://resources/" + page.name}))
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "WAYLAND_", "DBUS_SESSION"))}
        env.update(HOME=str(home), XDG_RUNTIME_DIR=str(runtime), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_DATA_HOME=str(home / ".local/share"), XDG_CACHE_HOME=str(home / ".cache"),
                   DISPLAY=display.name, GDK_BACKEND="x11", WEBKIT_DISABLE_COMPOSITING_MODE="1",
                   DBUS_SESSION_BUS_ADDRESS="disabled:")
        process = subprocess.Popen([str(program)], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            output, _ = process.communicate(timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired:
            pavo_e2e.stop(process)
            raise AssertionError("the installed pavo did not end within %.0f s" % TIME_LIMIT) from None
        console = home / ".local/share/Quorax/Pavo/Data/pavo-render-out.log"
        report = None
        if console.exists():
            for line in console.read_text(errors="replace").splitlines():
                if "INSTALLED " in line:
                    report = json.loads(line.split("INSTALLED ", 1)[1])
        return process.returncode, report, output.decode(errors="replace")
    finally:
        if process is not None:
            pavo_e2e.stop(process)
        display.close()
        page.unlink()
        shutil.rmtree(root, ignore_errors=True)
