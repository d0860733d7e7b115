"""The real program: start-up and shut-down, its logs, the second instance, frames, the scheme."""

import os
import socket
import subprocess
import time

import pytest

from pavo_e2e import BUILD_DIR, LOG_LINE, STATEMENT, TIME_LIMIT, Session, page

OBJECTS_PAGE = page("""
<iframe src="frame.html" onload="done()"></iframe>
<script>
report("main", {pavo: typeof _pavo, cef: typeof pavo_cef,
                version: typeof _pavo !== "undefined" ? _pavo.getVersion() : null});
</script>
""")

FRAME_PAGE = page("""
<script>report("frame", {pavo: typeof _pavo, cef: typeof pavo_cef});</script>
""")


def run_to_end(session, *arguments):
    process = session.start(*arguments)
    session.wait_done()
    assert session.wait_exit(process) == 0
    return process


def test_logs_have_the_line_format_and_the_start_and_stop_lines():
    with Session(page=OBJECTS_PAGE) as session:
        session.write_page("frame.html", FRAME_PAGE)
        run_to_end(session)
        for name in ("pavo-frame.log", "pavo-browser.log"):
            lines = session.log_lines(name)
            assert lines, name
            for line in lines:
                match = LOG_LINE.match(line)
                assert match, (name, line)
                text = match.group(9)
                assert text == "-" * 80 or STATEMENT.match(text), (name, line)
            texts = [LOG_LINE.match(line).group(9) for line in lines]
            assert texts[0] == "-" * 80
            assert STATEMENT.match(texts[1]).group(4) == "Start logging."
        frame = [LOG_LINE.match(line).group(9) for line in session.log_lines("pavo-frame.log")]
        assert any(t.endswith("Using UI url: pavo://resources/index.html") for t in frame)
        assert STATEMENT.match(frame[-1]).group(4) == "Stop logging."


def test_main_frame_and_iframe_both_get_the_objects():
    with Session(page=OBJECTS_PAGE) as session:
        session.write_page("frame.html", FRAME_PAGE)
        run_to_end(session)
        reports = session.reports()
        assert reports["main"]["pavo"] == "object"
        assert reports["main"]["version"].startswith("3.3.0")
        assert reports["frame"]["pavo"] == "object"
        assert reports["main"]["cef"] == reports["frame"]["cef"]


WAIT_PAGE = page("""
<script>report("ready", true);</script>
""")


HANDOVER_PAGE = page("""
<script>
pavo_cef.addSendEmailListener(function (link) { report("link", link); });
pavo_cef.composerReady(true);
report("ready", true);
</script>
""")


def test_second_instance_hands_its_arguments_over_and_exits():
    with Session(page=HANDOVER_PAGE) as session:
        first = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the first instance's page")
        second = session.start("mailto:someone@example.com")
        assert session.wait_exit(second) == 0
        frame = session.read("pavo-frame.log")
        assert "Another instance is running: handed the command line over, exiting." in frame
        # The first instance passed the address on to its page.
        session.wait_for(lambda: session.reports().get("link") == "mailto:someone@example.com",
                         "the address reaching the page")
        assert first.poll() is None
        # One window only: one web process started logging.
        assert session.read("pavo-browser.log").count("Start logging.") == 1


def test_second_instance_without_a_running_window_delivers_nothing():
    with Session(page=WAIT_PAGE) as session:
        lock = session.runtime / "pavo.lock"
        # Held until the session ends it; the file exists a moment before it is locked.
        holder = subprocess.Popen(["flock", str(lock), "sleep", "infinity"], start_new_session=True)
        session.processes.append(holder)
        session.wait_for(lambda: subprocess.run(["flock", "--nonblock", str(lock), "true"]).returncode == 1,
                         "the lock holder")
        second = session.start("mailto:someone@example.com")
        started = time.monotonic()
        # Tried for a few seconds, then a failure the starter sees: the address was not taken.
        assert session.wait_exit(second) == 1
        assert 4 < time.monotonic() - started < 20
        said = second.stdout.read().decode()
        assert "pavo: another instance is running but did not take the command line; try again." in said
        assert "The running instance does not listen yet: nothing handed over." in session.read("pavo-frame.log")


def test_a_flood_of_idle_connections_keeps_no_hand_over_out():
    with Session(page=HANDOVER_PAGE) as session:
        first = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the first instance's page")
        flood = []
        try:
            for _ in range(300):
                # A blocking connect waits while the listen queue is full, until the first accepts.
                client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                client.connect(str(session.runtime / "pavo.sock"))
                flood.append(client)
            second = session.start("mailto:someone@example.com")
            assert session.wait_exit(second) == 0
            session.wait_for(lambda: session.reports().get("link") == "mailto:someone@example.com",
                             "the address reaching the page")
            assert "Closed an idle hand-over connection to make room for a new one." in session.read("pavo-frame.log")
            assert first.poll() is None
        finally:
            for client in flood:
                client.close()


def run_to_exit(session, *arguments):
    process = session.start(*arguments)
    output = process.communicate(timeout=TIME_LIMIT)[0].decode()
    return process.returncode, output


@pytest.mark.parametrize("arguments, code, start", [
    (["--help"], 0, "Usage: pavo [OPTION]... [mailto:ADDRESS]\n"),
    (["--version"], 0, "Pavo 3.3.0 (0.1.14)\n"),
    (["mailto:someone@example.com", "--no-such-switch"], 2, "pavo: unknown option --no-such-switch\n"),
], ids=["help", "version", "unknown"])
def test_help_version_and_unknown_switches_answer_without_a_window_or_a_hand_over(arguments, code, start):
    with Session(page=HANDOVER_PAGE) as session:
        # Before any start: nothing is made, no log, no window.
        returned, output = run_to_exit(session, *arguments)
        assert returned == code and output.startswith(start), output
        assert not session.data_dir.exists()
        # Beside a running instance: nothing is handed over to it.
        first = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the first instance's page")
        assert run_to_exit(session, *arguments)[0] == code
        assert "Another instance is running" not in session.read("pavo-frame.log")
        assert "link" not in session.reports()
        assert first.poll() is None


def test_support_tool_help_lists_its_verbs_and_options():
    output = subprocess.run([str(BUILD_DIR / "bin" / "pavo-support-tool"), "--help"], capture_output=True,
                            text=True, timeout=TIME_LIMIT, env={"PATH": os.environ["PATH"]})
    assert output.returncode == 0
    for word in ("zip-logs", "delete-data", "--parent-window", "--no-wait-for-ok", "--help"):
        assert word in output.stdout


def test_a_missing_xdg_data_home_is_created_private_on_the_first_run():
    with Session(page=page("<script>done();</script>")) as session:
        data_home = session.home / ".local/share"
        data_home.rmdir()
        run_to_end(session)
        assert (data_home.stat().st_mode & 0o777) == 0o700
        assert "Start logging." in session.read("pavo-frame.log")
        assert session.read("hasrun.txt")


SCHEME_PAGE = page("""
<script>
const cases = %s;
Promise.all(cases.map(function (url) {
  return fetch(url).then(function (response) {
    return response.arrayBuffer().then(function (body) {
      return {url: url, ok: true, status: response.status, type: response.headers.get("Content-Type"),
              length: body.byteLength};
    });
  }, function (error) { return {url: url, ok: false}; });
})).then(function (results) { report("scheme", results); done(); });
</script>
""")


@pytest.fixture
def scheme_results():
    def run(urls, prepare):
        with Session(page=SCHEME_PAGE % repr(urls).replace("'", '"')) as session:
            session.prepare_data()
            prepare(session)
            run_to_end(session)
            return {result["url"]: result for result in session.reports()["scheme"]}
    return run


def test_scheme_serves_mime_types_and_refuses_what_it_must(scheme_results):
    def prepare(session):
        data = session.data_dir
        (data / "picture.png").write_bytes(b"\x89PNG not really")
        (data / "notes.json").write_text("{}")
        (data / "plain").write_text("no dot")
        (data / "ends.").write_text("ends in a dot")
        (data / "empty.txt").write_text("")
        (data / "sub").mkdir()
        (data / "sub" / "index.html").write_text("<p>sub</p>")
        (data / "nodir").mkdir()
        outside = session.root / "outside.txt"
        outside.write_text("secret")
        os.symlink(outside, data / "link.txt")

    served = {
        "pavo://resources/index.html": "text/html",
        "pavo://resources/": "text/html",
        "pavo://resources/app.js": "application/javascript",
        "pavo://resources/style.css": "text/css",
        # A host compares without case.
        "pavo://RESOURCES/app.js": "application/javascript",
        "pavo://userdata/picture.png": "image/png",
        "pavo://userdata/picture.png?mime_type=text/plain": "text/plain",
        # Only a bare type/subtype is taken; anything else gives the file's own type.
        "pavo://userdata/picture.png?mime_type=text/html%0D%0AX-Injected:%201": "image/png",
        "pavo://userdata/picture.png?mime_type=text/html;%20charset=utf-7": "image/png",
        "pavo://userdata/sub/": "text/html",
        "pavo://userdata/empty.txt": None,
    }
    refused = [
        "pavo://elsewhere/index.html",
        "pavo://userdata/missing.txt",
        "pavo://userdata/nodir/",
        "pavo://userdata/link.txt",
        "pavo://userdata/%2e%2e/%2e%2e/outside.txt",
        "pavo://userdata/..%2f..%2foutside.txt",
        "pavo://userdata/%2f/etc/hostname",
    ]
    sniffed = ["pavo://userdata/notes.json", "pavo://userdata/plain", "pavo://userdata/ends."]
    results = scheme_results(list(served) + refused + sniffed, prepare)
    for url, mime in served.items():
        assert results[url]["ok"] and results[url]["status"] == 200, url
        if mime:
            assert results[url]["type"].split(";")[0] == mime, url
    assert results["pavo://userdata/empty.txt"]["length"] == 0
    for url in refused:
        assert not results[url]["ok"], url
    for url in sniffed:
        assert results[url]["ok"], url
        assert results[url]["type"] not in ("text/html", "application/javascript", "text/css", "image/png"), url
