"""The native objects answer only trusted origins, and navigation outside them goes to the user's
browser: attacks from a remote frame, a sandboxed frame and a remote link in the real program,
against loopback HTTP servers."""

import http.server
import json
import os
import re
import shutil
import signal
import threading

from pavo_e2e import BUILD_DIR, Session, page


class RemoteSite:
    """A loopback web site: "/frame" reports what a frame finds of the program's objects and tries
    the Core installation; "/opened" tells the test page what the test opener has received."""

    def __init__(self, name, opened_file=None, host="127.0.0.1"):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                if self.path == "/opened":
                    lines = opened_file.read_text().split() if opened_file and opened_file.exists() else []
                    self.answer("application/json", json.dumps(lines))
                else:
                    self.answer("text/html", FRAME % (name, name))

            def answer(self, kind, text):
                body = text.encode()
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.server.daemon_threads = True
        self.origin = "http://%s:%d" % (host, self.server.server_address[1])
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# What a frame reports: its origin, the objects it sees, and whether it got a Core install going.
FRAME = """<!DOCTYPE html><script>
let install = "no _pavo";
try { install = _pavo.installCore(function () {}, "1.0"); } catch (e) { install = String(e); }
console.log("E2E %s " + JSON.stringify({origin: self.origin, pavo: typeof _pavo, cef: typeof pavo_cef,
                                       install: String(install)}));
console.log("E2E-FRAME %s");
</script>"""

FRAMES_PAGE = """
<iframe src="%(remote)s/frame"></iframe>
<iframe src="%(listed)s/frame"></iframe>
<iframe sandbox="allow-scripts" srcdoc="<script>%(probe)s</script>"></iframe>
<iframe srcdoc="<script>%(probe_same)s</script>"></iframe>
<script>
report("top", {origin: self.origin, pavo: typeof _pavo});
</script>
"""

PROBE = ("console.log('E2E %s ' + JSON.stringify({origin: self.origin, pavo: typeof _pavo, "
         "cef: typeof pavo_cef, parent: (function () { try { return typeof parent._pavo; } "
         "catch (e) { return 'blocked'; } })()}))")


def frame_reports(session, names):
    text = session.read("pavo-render-out.log")
    return all("CONSOLE LOG E2E-FRAME %s" % name in text or "CONSOLE LOG E2E %s " % name in text
               for name in names)


def test_frames_get_the_objects_only_from_a_trusted_origin_of_their_own():
    remote, listed = RemoteSite("remote"), RemoteSite("listed")
    try:
        body = FRAMES_PAGE % {"remote": remote.origin, "listed": listed.origin,
                              "probe": PROBE % "sandboxed", "probe_same": PROBE % "same"}
        with Session(page=page(body), config={"trusted_origins": [listed.origin + "/", "not an origin"]}) as session:
            process = session.start()
            session.wait_for(lambda: frame_reports(session, ["remote", "listed", "sandboxed", "same", "top"]),
                             "every frame's report")
            reports = session.reports()
            assert reports["top"] == {"origin": "pavo://resources", "pavo": "object"}
            assert reports["remote"] == {"origin": remote.origin, "pavo": "undefined", "cef": "undefined",
                                         "install": "ReferenceError: Can't find variable: _pavo"}
            assert reports["listed"]["pavo"] == "object" and reports["listed"]["cef"] == "object"
            assert reports["listed"]["install"] == "true"
            assert reports["sandboxed"] == {"origin": "null", "pavo": "undefined", "cef": "undefined",
                                            "parent": "blocked"}
            assert reports["same"] == {"origin": "pavo://resources", "pavo": "object", "cef": "object",
                                       "parent": "object"}
            log = session.read("pavo-browser.log")
            assert "No native objects for a frame of the untrusted origin %s." % remote.origin in log
            assert "No native objects for a frame of the untrusted origin null." in log
            assert "Ignoring a trusted_origins entry that is not an origin: \"not an origin\"" in log
            assert listed.origin not in log.split("No native objects")[-1]
            session.wait_for(lambda: "Install complete" in session.read("install-core.log"), "the listed install")
            process.terminate()
            session.wait_exit(process)
    finally:
        remote.close()
        listed.close()
    # The remote frame never reached the installer: the only download was the listed frame's.
    downloads = [path for path in remote.requests if "corepkg" in path]
    assert downloads == []
    assert [path for path in listed.requests if "corepkg" in path] == ["/corepkg-win32.zip"]


def test_entries_the_engine_reads_as_another_origin_trust_nothing():
    # "\\@" makes our parser see the host after it, the engine's the one before it; user info
    # before a trusted host; plain http of a host that is not this computer.
    target, named = RemoteSite("target", host="127.0.0.4"), RemoteSite("named")
    try:
        port = target.origin.rsplit(":", 1)[1]
        entries = ["http://127.0.0.99:1\\@127.0.0.4:" + port, "http://user@" + named.origin[len("http://"):],
                   "http://192.0.2.1:" + port]
        body = "<iframe src='%s/frame'></iframe><iframe src='%s/frame'></iframe>" % (target.origin, named.origin)
        with Session(page=page(body), config={"trusted_origins": entries,
                                              "ui_url": "http://192.0.2.1/ui.html"}) as session:
            session.write_page("ui.html", "")
            process = session.start()
            session.wait_for(lambda: frame_reports(session, ["target", "named"]), "both frames' reports")
            reports = session.reports()
            for name, site in (("target", target), ("named", named)):
                assert reports[name] == {"origin": site.origin, "pavo": "undefined", "cef": "undefined",
                                         "install": "ReferenceError: Can't find variable: _pavo"}, name
            log = session.read("pavo-frame.log") + session.read("pavo-browser.log")
            assert ("Ignoring the trusted_origins entry %s: it holds a backslash, which the browser engine reads "
                    "as \"/\"." % entries[0]) in log
            assert "Ignoring the trusted_origins entry %s: it names a user" % entries[1] in log
            assert "Ignoring the trusted_origins entry %s: plain http:// is trusted only on this computer" % (
                entries[2]) in log
            assert ("Ignoring the ui_url http://192.0.2.1/ui.html: plain http:// is trusted only on this computer "
                    "(localhost, 127.x.x.x, [::1]): anyone on the way could change what it serves; the bundled UI "
                    "is shown.") in log
            process.terminate()
            session.wait_exit(process)
    finally:
        target.close()
        named.close()
    assert [path for path in target.requests + named.requests if "corepkg" in path] == []


def test_the_whole_attack_from_a_remote_frame_installs_no_core():
    remote = RemoteSite("remote")
    try:
        body = "<iframe src='%s/frame'></iframe>" % remote.origin
        with Session(page=page(body)) as session:
            data = session.prepare_data()
            process = session.start()
            session.wait_for(lambda: frame_reports(session, ["remote"]), "the remote frame's report")
            assert session.reports()["remote"]["install"] == "ReferenceError: Can't find variable: _pavo"
            process.terminate()
            session.wait_exit(process)
            assert not (data / "core.ini").exists()
            assert not list(data.glob("Core-*"))
            assert "Start Core install." not in session.read("install-core.log")
    finally:
        remote.close()
    assert [path for path in remote.requests if "corepkg" in path] == []


NAVIGATION_PAGE = """
<a id="remote" href="%(remote)s/page">remote</a>
<a id="blank" target="_blank" href="%(remote)s/blank">new window</a>
<a id="ftp" target="_blank" href="ftp://127.0.0.1/file">ftp</a>
<script>
const started = location.href;
document.getElementById("ftp").click();
document.getElementById("remote").click();
window.open("%(remote)s/popup");
document.getElementById("blank").click();
const own = window.open("popup.html");
const poll = setInterval(async function () {
  const opened = await (await fetch("%(remote)s/opened")).json();
  if (opened.length < 3 || !own.closed) return;
  clearInterval(poll);
  report("opened", opened.sort());
  report("stayed", {href: location.href, same: location.href === started, pavo: typeof _pavo});
  done();
}, 50);
</script>
"""


def register_opener(session):
    """A test browser for http and https, registered as the desktop's default; returns its record."""
    record = session.root / "opened.txt"
    opener = session.root / "test-browser"
    opener.write_text("#!/bin/sh\necho \"$1\" >> '%s'\n" % record)
    opener.chmod(0o755)
    applications = session.home / ".local/share/applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "test-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\n"
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % opener)
    (session.home / ".config/mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
        "x-scheme-handler/https=test-browser.desktop\n")
    return record


def test_remote_links_and_new_windows_go_to_the_users_browser_and_the_ui_stays():
    with Session() as session:
        record = register_opener(session)
        remote = RemoteSite("remote", record)
        try:
            session.write_page("index.html", page(NAVIGATION_PAGE % {"remote": remote.origin}))
            session.write_page("popup.html", page(
                "<script>report('popup', {origin: self.origin, pavo: typeof _pavo}); window.close();</script>"))
            process = session.start()
            session.wait_done()
            assert session.wait_exit(process) == 0
        finally:
            remote.close()
        reports = session.reports()
        assert reports["opened"] == sorted(remote.origin + path for path in ("/page", "/popup", "/blank"))
        assert reports["stayed"] == {"href": "pavo://resources/index.html", "same": True, "pavo": "object"}
        # A window of a trusted origin opens in the program, with the objects.
        assert reports["popup"] == {"origin": "pavo://resources", "pavo": "object"}
        # The remote pages were never shown in the program: nothing but the poll reached the site
        # from it, apart from the refused main-frame document.
        assert [path for path in remote.requests if path != "/opened"] == ["/page"]
        log = session.read("pavo-frame.log")
        assert "Refused a new window to ftp://127.0.0.1/file: not a trusted origin nor a web or mail address." in log
        assert "Opened a navigation to %s/page in the external browser." % remote.origin in log
        for path in ("/popup", "/blank"):
            assert "Opened a new window to %s%s in the external browser." % (remote.origin, path) in log


# Wraps the demo Core: before it connects, another process connects to the signal port first and
# holds its connection until the host closes it. Under root that process runs as nobody, as the
# other local user of the attack would.
STRANGER_STARTUP = '''
import os
import subprocess
import demo_startup


def launch_main(*arguments):
    port = arguments[-1]
    as_other_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
    stranger = subprocess.Popen(
        as_other_user + ["/usr/bin/python3", "-c", "import os, socket, sys\\n"
         "s = socket.create_connection(('127.0.0.1', %d))\\n"
         "print('connected as %%d' %% os.getuid(), flush=True)\\n"
         "print('closed' if s.recv(1) == b'' else 'signalled', flush=True)\\n" % port],
        stdout=subprocess.PIPE, text=True)
    print("stranger " + stranger.stdout.readline().strip(), flush=True)
    try:
        return demo_startup.launch_main(*arguments)
    finally:
        print("stranger " + stranger.stdout.readline().strip(), flush=True)
        stranger.wait()
'''

PING_PAGE = """
<script>
const core = _pavo.createModule("core");
core.startup(function (a, b, n) {
  report("reply", [a, b, n]);
  core.disconnect();
}, function () { done(); }, "", "", false, false);
report("sent", core.sendMessage("ping", "first", 1));
</script>
"""


def test_a_stranger_on_the_signal_port_is_refused_and_the_core_still_connects():
    with Session(page=page(PING_PAGE)) as session:
        core = session.root / "Core"
        shutil.copytree(BUILD_DIR / "bin" / "Core", core)
        code = core / "Code" / "quorax"
        (code / "startup.py").rename(code / "demo_startup.py")
        (code / "startup.py").write_text(STRANGER_STARTUP)
        (session.home / ".pavoconfig").write_text(json.dumps(
            {"debug": True, "ui_url": "pavo://resources/index.html", "core_directory": str(core)}))
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0
        assert session.reports()["reply"] == ["pong", "first", 2]
        assert session.read("pavo-browser.log").count(
            "Refused a signal connection that does not come from this process.") == 1
        python_log = session.read("python-debug.log")
        assert "stranger connected as %d" % (65534 if os.geteuid() == 0 else os.getuid()) in python_log
        assert "stranger closed" in python_log


LOADED_PAGE = page("<script>console.log('E2E-LOADED ' + performance.timeOrigin);</script><p>Pavo</p>")


def loaded(session):
    """The time origin of the page's document, once it has loaded; each web process starts
    pavo-render-out.log anew."""
    found = re.findall(r"CONSOLE LOG E2E-LOADED (\S+)", session.read("pavo-render-out.log"))
    return found[-1] if found else None


def web_processes(process):
    """The web processes of this pavo: the WebKitWebProcess processes of its session."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read()
            if b"WebKitWebProcess" in command and os.getsid(int(entry)) == process.pid:
                found.append(int(entry))
        except OSError:
            pass
    return found


def test_a_killed_web_process_brings_the_page_back_once_then_the_failure_is_shown():
    with Session(page=LOADED_PAGE) as session:
        process = session.start()
        session.wait_for(lambda: loaded(session), "the first load")
        first = loaded(session)
        for pid in web_processes(process):
            os.kill(pid, signal.SIGKILL)
        session.wait_for(lambda: loaded(session) not in (None, first), "the page after the web process was killed")
        second = loaded(session)
        for pid in web_processes(process):
            os.kill(pid, signal.SIGKILL)
        session.wait_for(lambda: "not reloading" in session.read("pavo-frame.log"), "the second end")
        log = session.read("pavo-frame.log")
        assert log.count("The web process ended; loading pavo://resources/index.html again.") == 1
        assert "The web process ended again soon after the last reload; not reloading." in log
        assert loaded(session) in (None, second)
        assert process.poll() is None


def test_sigterm_and_sigint_end_the_program_as_file_exit_does():
    for number in (signal.SIGTERM, signal.SIGINT):
        with Session(page=LOADED_PAGE) as session:
            process = session.start()
            session.wait_for(lambda: loaded(session), "the page")
            process.send_signal(number)
            assert session.wait_exit(process) == 0
            frame = session.log_lines("pavo-frame.log")
            assert any(line.endswith("Got signal %d: closing as File > Exit does." % number) for line in frame)
            assert frame[-1].endswith("Stop logging."), frame[-3:]
            position = session.home / ".config/Quorax/registry/HKEY_CURRENT_USER/software/quorax/pavo/windowposition"
            assert position.exists()


HOLES_PAGE = page("""
<script>
const data = _pavo.getWritableDirectory();
report("log", {
  coreIni: pavo_cef.log("[install]", data + "/core.ini", "w", false),
  outside: pavo_cef.log("x", data + "/away/target.log", "w", false),
  frameLog: pavo_cef.log("x", data + "/pavo-frame.log", "w", false),
  readMode: pavo_cef.log("x", data + "/ui.log", "r+", false),
  own: pavo_cef.log("mine", data + "/ui.log", "a", false),
});
(async function () {
  let fifo;
  try { await fetch("pavo://userdata/pipe.txt"); fifo = "loaded"; } catch (e) { fifo = "refused"; }
  const after = await (await fetch("pavo://userdata/notes.txt")).text();
  report("userdata", {fifo: fifo, after: after});
  done();
})();
</script>
""")


def test_the_log_and_the_data_scheme_cannot_be_aimed_at_other_files():
    with Session(page=HOLES_PAGE) as session:
        data = session.prepare_data()
        outside = session.root / "outside"
        outside.mkdir()
        (outside / "target.log").write_text("theirs\n")
        (data / "away").symlink_to(outside)
        (data / "core.ini").write_text("[install]\nlocation=/kept\n")
        (data / "notes.txt").write_text("notes")
        os.mkfifo(data / "pipe.txt")
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0
        reports = session.reports()
        assert reports["log"] == {"coreIni": False, "outside": False, "frameLog": False, "readMode": False,
                                  "own": True}
        assert (data / "core.ini").read_text() == "[install]\nlocation=/kept\n"
        assert (outside / "target.log").read_text() == "theirs\n"
        assert (data / "ui.log").read_text() == "mine\n"
        # The FIFO is refused without blocking the scheme: the next file loads, the program ends.
        assert reports["userdata"] == {"fifo": "refused", "after": "notes"}
        assert "Refused %s: it is not a regular file." % (data / "pipe.txt") in session.read("pavo-frame.log")


# Two upgrades that fail (no package beside sub/, then a package of another version), then the
# Core in use answers. location.replace keeps the history at one entry, so done() may close.
UPGRADE_PAGE = page("""
<script>
_pavo.installCore(function (missing) {
  report("missing", missing);
  location.replace("../upgrade2.html");
}, "9.9");
</script>
""")

UPGRADE_PAGE_2 = page("""
<script>
_pavo.installCore(function (mismatch) {
  report("mismatch", mismatch);
  const core = _pavo.createModule("core");
  core.startup(function (a, b, n) {
    report("reply", [a, b, n]);
    core.disconnect();
  }, function () { done(); }, "", "", false, false);
  core.sendMessage("ping", "kept", 1);
}, "9.9");
</script>
""")


def test_a_failed_upgrade_leaves_the_earlier_core_that_still_starts():
    with Session() as session:
        data = session.prepare_data()
        installed = data / "Core-1.0.0"
        shutil.copytree(BUILD_DIR / "bin" / "Core", installed)
        (data / "core.ini").write_bytes(b"[install]\nlocation=" + bytes(installed) + b"\n")
        url = session.write_page("sub/upgrade.html", UPGRADE_PAGE)
        session.write_page("upgrade2.html", UPGRADE_PAGE_2)
        (session.home / ".pavoconfig").write_text(json.dumps({"debug": True, "ui_url": url}))
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0
        reports = session.reports()
        assert reports["missing"] is False and reports["mismatch"] is False
        assert reports["reply"] == ["pong", "kept", 2]
        assert (data / "core.ini").read_bytes() == b"[install]\nlocation=" + bytes(installed) + b"\n"
        assert sorted(path.name for path in data.glob("Core-*")) == ["Core-1.0.0"]
        log = session.read("install-core.log")
        assert "Downloading install package: pavo://resources/sub/corepkg-win32.zip" in log
        assert "Download complete, success = false" in log
        assert "Install failed because downloaded Core zip file was not version 9.9 as requested." in log
