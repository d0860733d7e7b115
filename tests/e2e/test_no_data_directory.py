"""The real program without a usable data directory: nothing is written outside the test's tree.

pavo runs under private-root, whose / is a copy-on-write layer over the real one; what the
program makes or changes there is listed afterwards, and must be nothing.
"""

import http.server
import json
import signal
import subprocess
import threading
from pathlib import Path

import pytest

from pavo_e2e import Session, page

PRIVATE_ROOT = Path(__file__).resolve().parent / "private-root"

# Every kind of website data the engine would keep on disk. Without a data directory there are
# no log files to report through, so the page tells the test's loopback server.
STORAGE_PAGE = page("""
<script>
function tell(what) { fetch("http://127.0.0.1:%d/" + what, {mode: "no-cors"}); }
localStorage.setItem("kept", "x");
document.cookie = "kept=x; max-age=3600";
const opened = indexedDB.open("kept", 1);
opened.onupgradeneeded = () => opened.result.createObjectStore("things");
opened.onsuccess = () => {
  const store = opened.result.transaction("things", "readwrite").objectStore("things");
  store.put("x", "kept").onsuccess = () => tell("stored-" + localStorage.getItem("kept"));
};
opened.onerror = () => tell("indexedDB-failed");
</script>
""")


class Told(http.server.BaseHTTPRequestHandler):
    paths = []

    def do_GET(self):
        Told.paths.append(self.path)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


# The first case has no runtime directory either (on X11), so the instance lock has nowhere to go.
@pytest.mark.parametrize("data_home", ["relative, so ignored", "below a file, so never made"])
def test_no_data_directory_keeps_website_data_in_memory_and_writes_nothing_outside(data_home):
    Told.paths = []
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Told)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with Session() as session:
        # Without HOME the configuration is the one beside the program.
        url = session.write_page("index.html", STORAGE_PAGE % server.server_address[1])
        (session.program.parent / "config.json").write_text(json.dumps({"ui_url": url}))
        blocker = session.root / "not-a-folder"
        blocker.write_text("")
        env = session.environment()
        del env["HOME"]
        if data_home.startswith("relative"):
            env["XDG_DATA_HOME"] = "share"
            if "WAYLAND_DISPLAY" not in env:  # a Wayland client finds its display there
                del env["XDG_RUNTIME_DIR"]
        else:
            env["XDG_DATA_HOME"] = str(blocker / "share")
        changed = session.root / "changed-outside"
        wrapper = subprocess.Popen(
            [str(PRIVATE_ROOT), str(changed), str(session.program)], env=env, cwd=session.root,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        session.processes.append(wrapper)
        session.wait_for(lambda: Told.paths or wrapper.poll() is not None, "the page's storage")
        assert wrapper.poll() is None, wrapper.stdout.read().decode(errors="replace")
        assert Told.paths == ["/stored-x"]
        wrapper.send_signal(signal.SIGTERM)
        session.wait_exit(wrapper)
        output = wrapper.stdout.read().decode(errors="replace")
        assert wrapper.returncode != 77, "no private mount namespace here (needs root or user namespaces)"
        assert changed.exists(), output
        assert changed.read_text().split() == [], output
        assert not (blocker.parent / "Quorax").exists()
    server.shutdown()
