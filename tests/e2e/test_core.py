"""The real program runs the bundled demo Core: a page starts it through the core module,
exchanges messages with it and disconnects; the demo page's Core panel does the same."""

import json

from pavo_e2e import BUILD_DIR, LOG_LINE, PAGE_SCRIPT, STATEMENT, Session, page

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
        # Ended by the next page's startup, unless the collector destroyed the first object before.
        assert ("The page of the running Core is gone; ending its connection." in texts
                or "Destroying the CoreObject." in texts)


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
