"""The real program runs the bundled demo Core: a page starts it through the core module,
exchanges messages with it and disconnects; the demo page's Core panel does the same."""

import json

import pytest

from pavo_e2e import BUILD_DIR, LOG_LINE, PAGE_SCRIPT, STATEMENT, Session, page
from test_window import Desktop

SHUTDOWN_LINES = [
    "Disconnecting.",
    "Shutting down connection.",
    "Write a byte to the signal socket.",
    "Waiting for receive thread to stop.",
    "Waiting for core thread to stop.",
    "Both threads have stopped, deallocating thread objects and message queues.",
    "Connection shutdown complete.",
]

SENT = [["x", "y", 5], ["ping", "b", 41], ["Gr\u00fc\u00dfe \u2713", "", 4294967295], ["", "{\"k\": [1]}", 0]]
ECHOED = [["x", "y", 5], ["pong", "b", 42], ["Gr\u00fc\u00dfe \u2713", "", 4294967295], ["", "{\"k\": [1]}", 0]]

# The messages go out at once; the last answer disconnects from inside the message callback,
# and the dropped call that follows ends the page.
EXCHANGE_PAGE = page("""
<script>
const sent = %s;
const core = _pavo.createModule("core");
const got = [];
report("startup", core.startup(function (a, b, n) {
  got.push([a, b, n]);
  if (got.length < sent.length) return;
  report("got", got);
  core.disconnect();
  report("afterDisconnect", core.sendMessage("late", "", 1));
}, function () {
  report("dropped", {arguments: arguments.length, after: got.length});
  done();
}, "t1", "t2", false, false));
try { core.startup(function () {}, function () {}, "", "", false, false); }
catch (error) { report("second", error.message); }
report("sent", sent.map(function (m) { return core.sendMessage(m[0], m[1], m[2]); }));
</script>
""" % json.dumps(SENT))


def statements(session, name):
    """(unit, function, text) of every statement line of a log, in order."""
    found = []
    for line in session.log_lines(name):
        match = LOG_LINE.match(line)
        statement = STATEMENT.match(match.group(9)) if match else None
        if statement:
            found.append((statement.group(1), statement.group(2), statement.group(4)))
    return found


def in_order(texts, expected):
    position = 0
    for text in texts:
        if position < len(expected) and text == expected[position]:
            position += 1
    return position == len(expected)


def core_session(page_html):
    return Session(page=page_html, config={"core_directory": str(BUILD_DIR / "bin" / "Core")})


def test_page_exchanges_messages_with_the_demo_core_and_disconnects():
    with core_session(EXCHANGE_PAGE) as session:
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0

        reports = session.reports()
        assert reports["startup"] is True
        assert reports["second"] == ("Core thread already created, must disconnect before starting a new one "
                                     "with startup() call.")
        assert reports["sent"] == [True] * len(SENT)
        assert reports["got"] == ECHOED
        assert reports["afterDisconnect"] is False
        assert reports["dropped"] == {"arguments": 0, "after": len(SENT)}

        log = statements(session, "pavo-browser.log")
        module = [text for unit, function, text in log
                  if unit == "CoreObject" and function.startswith(("CoreObject::", "ReceiveThread::"))]
        assert in_order(module, ["Creating the CoreObject.", "Waiting for connection from Python on signal socket.",
                                 "Got connection from Python on signal socket."] + SHUTDOWN_LINES), module
        # The receive thread logs from its own thread, so its start may come either side of the wait.
        assert in_order(module, ["Creating the CoreObject.", "Receive thread starting up.", "Disconnecting."]), module
        assert in_order(module, ["Python -> UI message queue has closed.", "Calling dropped connection callback.",
                                 "Exiting Receive thread.", "Waiting for core thread to stop."]), module
        functions = {text: function for unit, function, text in log if unit == "CoreObject"}
        assert functions["Shutting down connection."] == "CoreObject::shutdownConnection"
        assert functions["Exiting Receive thread."] == "ReceiveThread::run"
        assert "Error writing to signal socket." not in module
        assert "Bad JSON message from Python." not in module
        assert "Demo Core stopped." in session.read("python-debug.log")


# A page that goes away without disconnecting: the next page of the same web process starts
# the Core again.
RELOAD_PAGE = page("""
<script>
const core = _pavo.createModule("core");
const run = Number(sessionStorage.getItem("run") || "0") + 1;
sessionStorage.setItem("run", String(run));
core.startup(function (a, b, n) {
  report("answer" + run, [a, b, n]);
  if (run === 1) { location.reload(); return; }
  core.disconnect();
  done();
}, function () {}, "", "", false, false);
report("sent" + run, core.sendMessage("ping", "run", run));
</script>
""")


def test_reloaded_page_starts_the_core_again():
    with core_session(RELOAD_PAGE) as session:
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0
        reports = session.reports()
        assert reports["answer1"] == ["pong", "run", 2]
        assert reports["sent2"] is True
        assert reports["answer2"] == ["pong", "run", 3]
        texts = [text for unit, function, text in statements(session, "pavo-browser.log") if unit == "CoreObject"]
        assert texts.count("Connection shutdown complete.") == 2
        # The first page's object ended with its document, before the second page started.
        assert texts.index("Destroying the CoreObject.") < texts.index("Connection shutdown complete.")


# A Core that answers every message, and once the host closes the queues and writes its last
# byte, takes a while to finish its work (as a Core writing its mail store does) and notes
# what it saw.
ENDING_CORE = """
import os, socket, sys, time
sys.path.insert(0, %r)
import mmsg

def launch_main(startup_path, data_directory, mailbox_path, mode, page_base, debug_flag, console_flag,
                program_directory, allocator, ui_to_core, core_to_ui, signal_port):
    table = mmsg.Allocator(allocator)
    inbox, outbox = mmsg.Queue(ui_to_core, table), mmsg.Queue(core_to_ui, table)
    signal = socket.create_connection(("127.0.0.1", signal_port))
    closed, last = False, b""
    while not closed:
        woken = signal.recv(16)
        if not woken:
            break
        last = woken
        while True:
            buffer, closed = inbox.take()
            if buffer is None:
                break
            outbox.put_message(1, b"", b"ack")
    time.sleep(0.5)
    with open(os.path.join(data_directory, "core-ends.txt"), "a") as notes:
        notes.write("closed=%%s last=%%s\\n" %% (closed, last[-1:].hex()))
    signal.close()
    outbox.close()
"""

# Starts the Core and ends the page in one of its ways once the Core has answered; a reload
# runs the page a second time, which ends by closing.
ENDING_PAGE = page("""
<script>
const how = location.hash.slice(1) || "%s";
const run = Number(sessionStorage.getItem("run") || "0") + 1;
sessionStorage.setItem("run", String(run));
const core = _pavo.createModule("core");
_pavo.createModule("desktop");
if (how === "pagehide")
  window.addEventListener("pagehide", function () { core.disconnect(); });
core.startup(function () {
  report("answered" + run, true);
  if (how === "reload" && run === 1) { location.reload(); return; }
  if (how !== "exit") done();
}, function () {}, "", "", false, false);
core.sendMessage("x", "y", 1);
</script>
""")


def ending_session(core_directory, how):
    return Session(page=ENDING_PAGE % how, config={"core_directory": core_directory})


@pytest.mark.parametrize("how", ["close", "pagehide", "reload", "exit"])
def test_a_page_that_ends_takes_its_core_down_with_every_line_before_the_process_ends(how, tmp_path):
    core = tmp_path / "Core"
    (core / "Code/quorax").mkdir(parents=True)
    (core / "Code/quorax/startup.py").write_text(ENDING_CORE % str(BUILD_DIR / "bin/Core/Code/quorax"))
    with ending_session(str(core), how) as session:
        process = session.start()
        if how == "exit":
            session.wait_for(lambda: "answered1" in session.reports(), "the Core's answer")
            Desktop(session).activate("Exit")
        else:
            session.wait_done()
        assert session.wait_exit(process) == 0
        runs = 2 if how == "reload" else 1
        # Each Core saw the closing byte after its queues were closed, and finished its work.
        assert session.read("core-ends.txt").splitlines() == ["closed=True last=01"] * runs

        log = statements(session, "pavo-browser.log")
        module = [text for unit, function, text in log if unit in ("CoreObject", "DesktopObject")]
        ending = SHUTDOWN_LINES[1:]
        if how == "pagehide":
            # The page's own disconnect, then the object's end, which has nothing left to do.
            assert in_order(module, ["Disconnecting."] + ending + ["Destroying the CoreObject."]), module
            assert module.count("Shutting down connection.") == 1
        else:
            assert in_order(module, (["Destroying the CoreObject."] + ending) * runs), module
            assert "Disconnecting." not in module
        assert module.count("Called.") == runs, "the desktop object ends with its page"
        assert "The Core did not stop within 3000 ms; leaving it running." not in module
        # The renderer's log closes last, after all of it.
        assert log[-1][2] == "Stop logging."
        assert "did not end within" not in session.read("pavo-frame.log")


# The bundled demo page: its Core panel starts the Core, sends what its fields hold and lists
# the answer.
PANEL_DRIVER = """
<script>
window.addEventListener("load", function () {
  const list = document.getElementById("coreMessages");
  new MutationObserver(function () {
    const items = Array.prototype.map.call(list.childNodes, function (item) { return item.textContent; });
    if (items.length < 2) return;
    report("panel", items);
    document.getElementById("coreStop").click();
    done();
  }).observe(list, {childList: true});
  document.getElementById("coreStart").click();
  document.getElementById("coreN").value = "41";
  document.getElementById("coreSendButton").click();
});
</script>
"""


def test_demo_page_core_panel_talks_to_the_demo_core():
    with core_session(None) as session:
        index = session.pages / "index.html"
        assert (session.pages / "corepanel.js").exists(), "the build copies the panel"
        html = index.read_text()
        index.write_text(html.replace("</head>", PAGE_SCRIPT + "</head>", 1)
                         .replace("</body>", PANEL_DRIVER + "</body>", 1))
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0
        assert session.reports()["panel"] == ['from the Core ("pong", "hello", 42)',
                                              'to the Core ("ping", "hello", 41)']
        module = [text for unit, function, text in statements(session, "pavo-browser.log") if unit == "CoreObject"]
        assert in_order(module, SHUTDOWN_LINES), module
