"""The bundled mail client as a screen reader sees it: the page's accessibility tree read through
AT-SPI on the session's own bus (the list's and rows' names, selection and focus, the headers of
the open message, focus after the composer closes, the status line's and the error bar's
announcements as the events a screen reader acts on, for a save the Core refuses and one it
takes); Orca itself beside Pavo, reading the rows and, with its own keys, the open message's
headers; the page at text scale 2 and under the
high-contrast and dark themes, with screenshots; Tab going round the window with no stop between
the page's last element and its first. The page is driven one step at a time: the test presses a step button through the
tree, the page's driver presses the keys of that step and reports when the page has answered."""

import re
import shutil
import subprocess
import sys
import time

import gi
import pytest

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from bundled_page import bundled_session, sample  # noqa: E402
from pavo_e2e import NO_SEAT, Session, page, x11_only  # noqa: E402
from test_mail import HELPERS  # noqa: E402
from test_window import Desktop  # noqa: E402

DRIVER = HELPERS + """
<script>
const steps = {
  first: () => { get("mailList").focus(); key("j"); return () => shownSubject() === subjects()[0]; },
  down: () => { key("ArrowDown"); return () => shownSubject() === subjects()[1]; },
  // The test has broken the Drafts folder on disk first: the Core refuses the save.
  compose: () => {
    key("c");
    const form = get("mailComposeForm");
    form.elements.subject.value = "Spoken";
    form.elements.subject.dispatchEvent(new Event("input", {bubbles: true}));
    buttonNamed(form, "Save draft").click();
    return () => get("mailAlert").textContent !== "";
  },
  retry: () => {
    buttonNamed(get("mailComposeForm"), "Save draft").click();
    return () => get("mailAlert").textContent !== "";
  },
  save: () => {
    buttonNamed(get("mailComposeForm"), "Save draft").click();
    return () => get("mailComposeResult").textContent === "Draft saved";
  },
  escape: () => { key("Escape"); return () => get("mailComposePane").hidden; },
};
// A button for each step, named "E2E step NAME".
const buttons = document.createElement("div");
// Pressing a step button may focus it: each step starts where the user's focus was.
let focused = null;
document.addEventListener("focusin", (event) => { if (!buttons.contains(event.target)) focused = event.target; });
for (const [name, step] of Object.entries(steps)) {
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = "E2E step " + name;
  button.addEventListener("click", function () {
    if (focused) focused.focus();
    const answered = step();
    waitFor(answered, () => report(name, {
      focus: document.activeElement.id || document.activeElement.name, status: get("mailStatus").textContent,
      alert: get("mailAlert").textContent, shown: !get("mailAlertDismiss").hidden}));
  });
  buttons.appendChild(button);
}
waitFor(() => subjects().length === 4, function () { document.body.appendChild(buttons); report("ready", true); });
</script>
"""


def page_find(desktop, role, name=None, under=None):
    """Accessibles of the page (the whole tree, through the web process) by role and name."""
    return desktop.find(role, name, under=under, depth_limit=40, skip=())


def states(node):
    state_set = node.get_state_set()
    return {state for state in (Atspi.StateType.FOCUSED, Atspi.StateType.SELECTED) if state_set.contains(state)}


def text_of(node):
    text = node.get_text_iface()
    return text.get_text(0, -1) if text else node.get_name()


class Announcements:
    """Texts added to live regions of the page, as the children-changed events a screen reader
    takes them from: (the region's role, its container-live, the text). The attribute says it is
    a live region, and how urgent."""

    def __init__(self):
        self.said = []
        self.listener = Atspi.EventListener.new(self.on_event)
        self.listener.register("object:children-changed:add")

    def on_event(self, event):
        try:
            live = (event.source.get_attributes() or {}).get("container-live")
            if live and isinstance(event.any_data, Atspi.Accessible):
                self.said.append((event.source.get_role_name(), live, text_of(event.any_data)))
        except GLib.Error:
            pass

    def pump(self):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        return self.said

    def close(self):
        self.listener.deregister("object:children-changed:add")


def run_step(session, desktop, name):
    """Presses the step's button through the tree and waits for the page's answer."""
    before = session.reports().get(name)
    buttons = page_find(desktop, "push button", "E2E step " + name)
    assert buttons, "the step button"
    buttons[0].get_action_iface().do_action(0)
    session.wait_for(lambda: session.reports().get(name) not in (None, before), "the page's %r step" % name)
    return session.reports()[name]


def break_drafts(session):
    """The Drafts folder's tmp/ made a file: the Core cannot save a draft until it is mended."""
    drafts_tmp = session.home / "Maildir" / ".Drafts" / "tmp"
    shutil.rmtree(drafts_tmp, ignore_errors=True)
    drafts_tmp.parent.mkdir(exist_ok=True)
    drafts_tmp.write_text("")
    return drafts_tmp


def mend_drafts(drafts_tmp):
    drafts_tmp.unlink()
    drafts_tmp.mkdir()


def test_the_mail_page_reads_and_keeps_focus_through_the_accessibility_tree():
    with bundled_session(DRIVER) as session:
        sample.make_maildir(str(session.home / "Maildir"), 4)
        session.start()
        desktop = Desktop(session)
        session.wait_for(lambda: "ready" in session.reports(), "the page's list")
        announcements = Announcements()
        try:
            listboxes = page_find(desktop, "list box")
            assert [box.get_name() for box in listboxes] == ["Messages in Inbox"]
            folders = page_find(desktop, "list", "Folders")
            assert folders and [b.get_name() for b in page_find(desktop, "push button", under=folders[0])][0] \
                .startswith("Inbox, ")

            run_step(session, desktop, "first")
            rows = page_find(desktop, "list item", under=listboxes[0])
            names = [row.get_name() for row in rows]
            assert len(names) == 4
            # The sample's unread messages are read as such, each with sender, subject and date.
            assert any(name.startswith("unread, ") for name in names[1:]), names
            assert all(name.count(", ") >= 2 for name in names), names
            assert states(rows[0]) == {Atspi.StateType.FOCUSED, Atspi.StateType.SELECTED}
            # The open message's headers are a description list of terms and values.
            session.wait_for(lambda: page_find(desktop, "description list"), "the headers in the tree")
            headers = page_find(desktop, "description list")[0]
            terms = [text_of(t) for t in page_find(desktop, "description term", under=headers)]
            values = [text_of(v) for v in page_find(desktop, "description value", under=headers)]
            assert terms[0] == "From" and "Date" in terms and len(values) == len(terms)
            assert "@" in values[0]

            run_step(session, desktop, "down")
            rows = page_find(desktop, "list item", under=listboxes[0])
            assert states(rows[1]) == {Atspi.StateType.FOCUSED, Atspi.StateType.SELECTED}
            assert states(rows[0]) == set()
            assert not rows[1].get_name().startswith("unread, "), "opening it marked it read"

            # A save the Core refuses is an error: said at once by the alert region, and shown.
            drafts_tmp = break_drafts(session)
            refused = run_step(session, desktop, "compose")
            assert "could not be saved" in refused["alert"] and refused["shown"], refused
            # The engine gives role="alert" the role notification, an assertive live region.
            alerted = ("notification", "assertive", refused["alert"])
            session.wait_for(lambda: alerted in announcements.pump(), "the alert's announcement of the refusal")
            session.screenshot("mail-alert")
            assert [said for said in announcements.said if said[2] == refused["alert"]] == [alerted]
            # Dismissed, it goes from the tree; the same error again is said again.
            dismiss = page_find(desktop, "push button", "Dismiss")
            assert dismiss
            dismiss[0].get_action_iface().do_action(0)
            session.wait_for(lambda: not page_find(desktop, "push button", "Dismiss"), "the alert dismissed")
            del announcements.pump()[:]
            retried = run_step(session, desktop, "retry")
            # The focus went back into the composer, where it was before Dismiss.
            assert retried["alert"] == refused["alert"] and retried["focus"] == "to", retried
            session.wait_for(lambda: alerted in announcements.pump(), "the second refusal's announcement")

            # Once the folder is sound the save is a success: on the status line, and the error is gone.
            mend_drafts(drafts_tmp)
            del announcements.pump()[:]
            saved = run_step(session, desktop, "save")
            assert saved["status"] == "Draft saved" and saved["alert"] == "" and not saved["shown"], saved
            session.wait_for(lambda: ("status bar", "polite", "Draft saved") in announcements.pump(),
                             "the status line's announcement of the saved draft")
            assert not [said for said in announcements.said if said[1] == "assertive"], announcements.said

            closed = run_step(session, desktop, "escape")
            assert closed["focus"].startswith("mail-item-")
            rows = page_find(desktop, "list item", under=listboxes[0])
            focused = [row.get_name() for row in rows if Atspi.StateType.FOCUSED in states(row)]
            assert focused == [names[1].replace("unread, ", "")]
        finally:
            announcements.close()


# Orca 43 started as /usr/bin/orca --debug-file=LOG --user-prefs=DIR does, but without its
# refusal to run beside another Orca of the same user anywhere on the machine (it looks with
# pgrep): parallel test runs, or the user's own screen reader, would stop it. Its debug log is
# line-buffered here, so that it can be read while Orca writes it, and keeps to the INFO level
# (speech is logged there): every event at the ALL level costs a loaded machine dearly.
ORCA_START = """
import sys
import time
from orca import debug
debug.debugLevel = debug.LEVEL_INFO
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv[1], "w", buffering=1)
from orca import orca
orca.getSettingsManager().activate(sys.argv[2], {})
sys.path.insert(0, sys.argv[2])
sys.exit(orca.main())
"""


class Orca:
    """Orca beside Pavo on the session's accessibility bus, with settings of its own in the
    session's folder. It is never given a speech server (the spawn command is false), so what it
    would say is only in its debug log, as SPEECH OUTPUT lines. Ended with the session."""

    def __init__(self, session):
        folder = session.root / "orca"
        (folder / "settings").mkdir(parents=True)
        self.log = folder / "debug.out"
        process = subprocess.Popen(
            [sys.executable, "-c", ORCA_START, str(self.log), str(folder / "settings")],
            env={**session.environment(), "SPEECHD_CMD": "/bin/false"}, stdout=subprocess.DEVNULL,
            stderr=subprocess.STDOUT, start_new_session=True)
        session.processes.append(process)
        started = lambda: "Startup complete" in self.text()  # noqa: E731
        session.wait_for(lambda: started() or process.poll() is not None, "Orca's start")
        assert started(), "Orca ended at its start:\n" + self.text()[-3000:]

    def text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def spoken(self):
        return re.findall(r"SPEECH OUTPUT: '(.*)'(?:\{.*\})?$", self.text(), re.MULTILINE)

    def wait_said(self, session, words, what):
        """Until a line Orca said holds the words."""
        session.wait_for(lambda: any(words in line for line in self.spoken()), "Orca saying " + what)


@x11_only("Orca 43 needs an X display: at its start it saves and sets the keyboard map with xkbcomp "
          "on $DISPLAY, and the headless compositor has no Xwayland")
def test_orca_reads_the_rows_and_the_open_message_s_headers():
    with bundled_session(DRIVER) as session:
        sample.make_maildir(str(session.home / "Maildir"), 4)
        orca = Orca(session)
        session.start()
        desktop = Desktop(session)
        session.wait_for(lambda: "ready" in session.reports(), "the page's list")
        try:
            listbox = page_find(desktop, "list box")[0]
            for step, row in (("first", 0), ("down", 1)):
                run_step(session, desktop, step)
                name = page_find(desktop, "list item", under=listbox)[row].get_name()
                orca.wait_said(session, name, "row %d (%s)" % (row, name))
            # Orca's own keys, as its user reads the message opened: h goes to the next heading
            # (the subject), the keypad's + reads on from there, headers first.
            session.wait_for(lambda: page_find(desktop, "description list"), "the headers in the tree")
            headers = page_find(desktop, "description list")[0]
            sender = text_of(page_find(desktop, "description value", under=headers)[0])
            subject = text_of(page_find(desktop, "heading", under=page_find(desktop, "landmark", "Message")[0])[0])
            desktop.xdotool("windowfocus", "--sync", desktop.main_window_id())
            desktop.press("h")
            orca.wait_said(session, subject + " heading", "the subject's heading")
            before = len(orca.spoken())
            desktop.press("KP_Add")
            session.wait_for(lambda: sender in orca.spoken()[before:], "Orca reading the sender (%s)" % sender)
            read = orca.spoken()[before:]
            assert read.index("From") < read.index(sender), read
        except BaseException:
            print("Orca said:", *orca.spoken(), sep="\n")
            raise


SCALE_DRIVER = HELPERS + """
<script>
waitFor(() => subjects().length === 4, function () {
  get("mailList").focus();
  key("j");
  waitFor(() => shownSubject() === subjects()[0], function () {
    const root = document.documentElement;
    report("laid", {
      width: root.clientWidth, scroll: root.scrollWidth - root.clientWidth, status: get("mailStatus").textContent,
      panes: Array.from(document.querySelectorAll(".mail-app > *"), (pane) => ({
        right: pane.getBoundingClientRect().right, scroll: pane.scrollWidth - pane.clientWidth}))});
  });
});
</script>
"""


def test_text_scale_2_reflows_the_panes():
    with bundled_session(SCALE_DRIVER) as session:
        sample.make_maildir(str(session.home / "Maildir"), 4)
        session.start(env={"GDK_DPI_SCALE": "2"})
        session.wait_for(lambda: "laid" in session.reports(), "the page laid out")
        laid = session.reports()["laid"]
        # Nothing needs scrolling sideways, and the status line keeps the unread count.
        assert laid["scroll"] <= 0, laid
        assert all(pane["right"] <= laid["width"] + 1 and pane["scroll"] <= 0 for pane in laid["panes"]), laid
        assert " unread" in laid["status"]
        session.screenshot("mail-text-scale-2")


# With the error bar showing a save the Core refused (the test breaks the Drafts folder first).
THEME_DRIVER = HELPERS + """
<script>
waitFor(() => subjects().length === 4, function () {
  key("c");
  buttonNamed(get("mailComposeForm"), "Save draft").click();
  waitFor(() => get("mailAlert").textContent !== "", function () {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    report("theme", {more: matchMedia("(prefers-contrast: more)").matches,
                     dark: matchMedia("(prefers-color-scheme: dark)").matches,
                     text: style(".mail-from").color,
                     dateOpacity: style(".mail-date").opacity, border: style(".mail-item").borderBottomColor,
                     alertText: style(".mail-alert").color, alertBorder: style(".mail-alert").borderLeftColor,
                     alertWidth: style(".mail-alert").borderLeftWidth});
  });
});
</script>
"""


@pytest.mark.parametrize("theme", ["HighContrast", "Adwaita:dark"])
def test_high_contrast_and_dark_themes_reach_the_page(theme):
    with bundled_session(THEME_DRIVER) as session:
        sample.make_maildir(str(session.home / "Maildir"), 4)
        break_drafts(session)
        session.start(env={"GTK_THEME": theme})
        session.wait_for(lambda: "theme" in session.reports(), "the page's colours")
        seen = session.reports()["theme"]
        assert seen["more"] is (theme == "HighContrast") and seen["dark"] is (theme != "HighContrast"), seen
        if seen["more"]:
            # Solid borders in the text's own colour and no faded dates; the error bar is framed so.
            assert seen["dateOpacity"] == "1" and seen["border"] == seen["text"], seen
            assert seen["alertBorder"] == seen["alertText"] == seen["text"] and seen["alertWidth"] == "6px", seen
        else:
            # Light text on the dark canvas that color-scheme gives.
            for colour in (seen["text"], seen["alertText"]):
                channels = [int(value) for value in re.findall(r"\d+", colour)[:3]]
                assert min(channels) > 160, seen
            assert seen["dateOpacity"] != "1", seen
        session.screenshot("mail-theme-" + theme.replace(":", "-").lower())


CYCLE_PAGE = page("""<button id="first">First</button><button id="last">Last</button>
<script>
document.getElementById("last").focus();
let moves = 0;
document.addEventListener("focusin", (event) => report("focus" + ++moves, event.target.id));
report("ready", true);
</script>""")


@x11_only(NO_SEAT)
def test_tab_goes_round_the_page_without_a_stop_on_nothing():
    with Session(page=CYCLE_PAGE) as session:
        session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        desktop = Desktop(session)
        desktop.xdotool("windowfocus", "--sync", desktop.main_window_id())
        # Each press moves the focus once, round the ends too: the page reports each move by its count.
        for moves, (key, lands_on) in enumerate((("Tab", "first"), ("Tab", "last"), ("shift+Tab", "first"),
                                                 ("shift+Tab", "last")), start=1):
            desktop.press(key)
            session.wait_for(lambda: "focus%d" % moves in session.reports(), "the focus after %s" % key)
            assert session.reports()["focus%d" % moves] == lands_on, key
        assert "focus5" not in session.reports()


# Buttons that the page draws again once focused, the new one taking the focus when it is there.
REDRAWN_PAGE = page("""<h1>Buttons</h1><div id="list"></div>
<script>
let keys = 0;
const list = document.getElementById("list");
for (let i = 0; i < 6; i++) {
  const button = document.createElement("button");
  button.textContent = "Item " + i;
  list.appendChild(button);
}
list.addEventListener("focusin", (event) => {
  const old = event.target;
  if (old.dataset.drawn !== undefined) return;
  const again = old.cloneNode(true);
  again.dataset.drawn = "";
  setTimeout(() => { old.replaceWith(again); setTimeout(() => again.focus(), 0); }, 0);
});
document.addEventListener("keydown", (event) => {
  if (event.key.toLowerCase() === "b") report("key" + ++keys, event.key);
});
report("ready", true);
</script>""")


@x11_only("Orca 43 needs an X display")
def test_orca_s_keys_on_buttons_the_page_draws_again_never_stall_the_window():
    """Orca's b and Shift+B, pressed quickly, each landing on a button that the page then replaces:
    Orca asks the page where things are while the next key waits for its answer. Each burst is
    answered at once, and none of Orca's keys reaches the page."""
    with Session(page=REDRAWN_PAGE) as session:
        orca = Orca(session)
        session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        desktop = Desktop(session)
        desktop.xdotool("windowfocus", "--sync", desktop.main_window_id())
        page_find(desktop, "push button", "Item 0")[0].get_component_iface().grab_focus()
        orca.wait_said(session, "Item 0 push button", "the first button")
        try:
            for burst in range(50):
                before = len(orca.spoken())
                start = time.monotonic()
                desktop.xdotool("key", "--delay", "30", "b", "b", "shift+b")
                session.wait_for(lambda: len(orca.spoken()) >= before + 3, "Orca's answer to burst %d" % burst)
                took = time.monotonic() - start
                assert took < 2, "burst %d took %.1f s" % (burst, took)
                assert not [name for name in session.reports() if name.startswith("key")], session.reports()
                assert all(said.endswith("push button.") or said.startswith("Wrapping")
                           for said in orca.spoken()[before:]), orca.spoken()[before:]
        except BaseException:
            print("Orca said:", *orca.spoken()[-30:], sep="\n")
            raise
