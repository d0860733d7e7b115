"""The main window in the real program: menus, accelerator, message boxes, the exit prompt, the
second instance's address, the saved position. Menus and dialogs are read through the
accessibility tree; keys and the pointer go through xdotool, as a person would use them."""

import os
import signal
import struct
import subprocess
import time
import zipfile
from pathlib import Path

import gi
import pytest

gi.require_version("Atspi", "2.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Atspi, GdkPixbuf  # noqa: E402

from pavo_e2e import (ARTEFACTS, NO_SEAT, SCREEN, TIME_LIMIT, Session, frame_geometry, page, png_size,  # noqa: E402
                      visible_windows, wait_window, window_geometry, x11_only)

# Placement is the X11 case; on Wayland test_wayland.py checks what a client keeps there.
PLACES_ITSELF = x11_only("a client can neither read nor set its own window position")


class Desktop:
    """The session's display and accessibility bus, seen from the test."""

    def __init__(self, session):
        self.session = session
        self.env = session.environment()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        if "DISPLAY" in self.env:
            os.environ["DISPLAY"] = self.env["DISPLAY"]
        Atspi.init()
        # A loaded machine may take seconds to answer (libatspi's default is 0.8 s, and a walk
        # that times out is a tree seen half); an ended session's application, still listed,
        # fails at once, since its name has left the bus.
        Atspi.set_timeout(10000, 15000)

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True, text=True,
                              timeout=10).stdout

    def application(self):
        """The accessible application of the session's running pavo (earlier sessions' may linger)."""
        pids = {process.pid for process in self.session.processes if process.poll() is None}
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_name() == "pavo" and app.get_process_id() in pids:
                    return app
            except gi.repository.GLib.Error:
                continue
        return None

    def find(self, role, name=None, under=None, depth_limit=12, skip=("panel",), fresh=False):
        """Every accessible of that role (and name) below the node, depth first. The page's own
        tree (below the view's panel) is left alone: walking it goes through the web process.
        fresh: the node's tree is read again, not from this side's cache, which no event updates
        here (a tree that fills after it shows, as a file chooser's, stays half-built in it)."""
        found = []

        def walk(node, depth):
            if node is None or depth > depth_limit:
                return
            try:
                node_role = node.get_role_name()
                if node_role == role and (name is None or node.get_name() == name):
                    found.append(node)
                if node_role in skip and depth > 0:
                    return
                count = node.get_child_count()
            except gi.repository.GLib.Error:
                return
            for i in range(count):
                walk(node.get_child_at_index(i), depth + 1)

        root = under or self.application()
        if fresh and root is not None:
            try:
                root.clear_cache()
            except gi.repository.GLib.Error:
                return found
        walk(root, 0)
        return found

    def wait_find(self, role, name=None, limit=TIME_LIMIT):
        found = []

        def present():
            found[:] = self.find(role, name) if self.application() else []
            return bool(found)

        self.session.wait_for(present, "%s %r in the accessibility tree" % (role, name), limit)
        return found

    def menu_bar(self):
        bar = self.wait_find("menu bar")[0]
        return {menu.get_name(): [(item.get_name(),
                                   item.get_state_set().contains(Atspi.StateType.SENSITIVE))
                                  for item in self.find("menu item", under=menu)]
                for menu in (bar.get_child_at_index(i) for i in range(bar.get_child_count()))}

    def activate(self, item_name):
        bar = self.wait_find("menu bar")[0]
        items = self.find("menu item", item_name, under=bar)
        assert items, item_name
        items[0].get_action_iface().do_action(0)

    def texts(self, node):
        return [label.get_name() for label in self.find("label", under=node)]

    def other_window_id(self, known):
        """A visible window captioned "Pavo" that is not the known one (a message box)."""
        ids = [i for i in visible_windows(self.env, "Pavo") if i != known]
        return ids[0] if ids else None

    def answer_box(self, main_window, key):
        """Focuses the message box captioned "Pavo" and presses the key in it."""
        box = []
        self.session.wait_for(lambda: box.append(self.other_window_id(main_window)) or box[-1], "the box's window")
        self.xdotool("windowfocus", "--sync", box[-1])
        self.press(key)

    def wait_window(self, title):
        return wait_window(self.env, title, self.session.wait_for)

    def main_window_id(self):
        """The main window, once it is shown (below any message box, which shares its caption)."""
        return self.wait_window("Pavo")

    def geometry(self, window):
        return window_geometry(self.env, window)

    def frame(self, window):
        return frame_geometry(self.env, window)

    def press(self, key):
        self.xdotool("key", key)


def dialogs(desktop, name):
    """Top-level dialogs by accessible name; without a name, message boxes ("alert") of any title."""
    app = desktop.application()
    if app is None:
        return []
    if name is None:
        return desktop.find("alert", under=app, depth_limit=1)
    return desktop.find("dialog", name, under=app, depth_limit=1)


def wait_dialog(desktop, name, limit=TIME_LIMIT):
    found = []

    def present():
        found[:] = dialogs(desktop, name)
        return bool(found)

    desktop.session.wait_for(present, "the %s box" % (name or "message"), limit)
    return found[0]


def wait_box_saying(desktop, texts, limit=TIME_LIMIT):
    """Waits for a message box that shows all the texts (the one before it may still be closing)."""
    desktop.session.wait_for(
        lambda: any(all(text in desktop.texts(box) for text in texts) for box in dialogs(desktop, None)),
        "a message box with %r" % (texts,), limit)


def wait_dialog_gone(desktop, name, limit=TIME_LIMIT):
    desktop.session.wait_for(lambda: not dialogs(desktop, name), "the %s box to close" % (name or "message"), limit)


def window_icon_sizes(desktop, window):
    """The widths of the images in the window's _NET_WM_ICON, smallest first."""
    output = subprocess.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"], env=desktop.env,
                            capture_output=True, text=True, timeout=10).stdout
    values = [int(v) for v in output.partition("=")[2].replace(",", " ").split()]
    sizes = []
    while len(values) >= 2 and values[0] * values[1] <= len(values) - 2:
        sizes.append(values[0])
        values = values[2 + values[0] * values[1]:]
    return sorted(sizes)


def shows_pavo_icon(png):
    """True when the picture holds patches of the icon's teal (#17a3a0) and gold (#e0a82e),
    which neither GTK's theme nor its missing-image placeholder draws."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(png))
    data, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    counts = {(0x17, 0xa3, 0xa0): 0, (0xe0, 0xa8, 0x2e): 0}
    for y in range(pixbuf.get_height()):
        for x in range(pixbuf.get_width()):
            pixel = data[y * stride + x * channels:y * stride + x * channels + 3]
            for colour in counts:
                counts[colour] += all(abs(a - b) < 16 for a, b in zip(pixel, colour))
    return min(counts.values()) >= 40


def wait_icon_drawn(session, desktop, title, shot):
    """Takes pictures of the window TITLE into SHOT until it shows the icon: the window manager
    shows a window as soon as it is framed, which may be before it is drawn."""
    window = desktop.wait_window(title)

    def drawn():
        subprocess.run(["import", "-window", window, str(shot)], env=desktop.env, check=True, timeout=30)
        return shows_pavo_icon(shot)
    session.wait_for(drawn, "the icon in the %s window" % title)


READY_PAGE = page("<p>Pavo test page</p><script>report('ready', true);</script>")


@pytest.mark.parametrize("debug", [True, False])
def test_menu_bar_follows_debug(debug):
    with Session(page=READY_PAGE, config={"debug": debug}) as session:
        session.start()
        desktop = Desktop(session)
        menus = desktop.menu_bar()
        expected = {
            "File": [("Print...", True), ("Exit", True)],
            "Help": [("Troubleshooting...", True), ("Pavo Support Web Site", True),
                     ("Check For Updates...", False), ("Credits", True), ("About ...", True)],
        }
        if debug:
            expected["Developer"] = [("HTML/JavaScript Developer Tools", True), ("Reload Startup Page", True),
                                     ("Network Test", True)]
        assert menus == expected
        bar = desktop.wait_find("menu bar")[0]
        order = [bar.get_child_at_index(i).get_name() for i in range(bar.get_child_count())]
        assert order == (["File", "Developer", "Help"] if debug else ["File", "Help"])


def test_the_main_window_is_captured():
    with Session(page=READY_PAGE) as session:
        session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        Desktop(session).wait_find("menu bar")
        assert png_size(session.screenshot("main-window")) == SCREEN


@x11_only(NO_SEAT)
def test_about_box_opens_with_alt_slash():
    with Session(page=READY_PAGE) as session:
        session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        desktop = Desktop(session)
        window = desktop.main_window_id()
        assert window_icon_sizes(desktop, window) == [16, 32, 48, 128]
        desktop.xdotool("windowfocus", "--sync", window)
        desktop.press("alt+slash")
        about = wait_dialog(desktop, "About Pavo")
        texts = desktop.texts(about)
        assert "Version 3.3.0 (0.1.14)" in texts
        assert any(text.startswith("core descriptor: ") for text in texts)
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        shot = ARTEFACTS / "about-box-x11.png"
        wait_icon_drawn(session, desktop, "About Pavo", shot)
        desktop.press("Return")
        wait_dialog_gone(desktop, "About Pavo")


def test_network_test_command_reaches_the_page():
    body = """<script>
    pavo_cef.setNetworkTestSender(function (value) { report("network", value); });
    report("ready", true);
    </script>"""
    with Session(page=page(body)) as session:
        session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        desktop = Desktop(session)
        desktop.activate("Network Test")
        session.wait_for(lambda: "network" in session.reports(), "the network test")
        assert session.reports()["network"] == 63


DIALOG_PAGE = page("""<script>
setTimeout(function () {
  alert("hello from the page");
  report("alerted", true);
  report("first", confirm("first question"));
  report("second", confirm("second question"));
  done();
}, 100);
</script>""")


@x11_only(NO_SEAT)
def test_alert_and_confirm_are_answered_through_the_message_box():
    with Session(page=DIALOG_PAGE) as session:
        process = session.start()
        desktop = Desktop(session)
        window = desktop.main_window_id()
        wait_box_saying(desktop, ["Alert", "hello from the page"])
        desktop.answer_box(window, "Return")
        # Enter on a question is Cancel, its default; OK must be chosen.
        wait_box_saying(desktop, ["Confirm", "first question"])
        desktop.answer_box(window, "Return")
        wait_box_saying(desktop, ["Confirm", "second question"])
        press_box_button(desktop, "OK")
        session.wait_done()
        assert session.wait_exit(process) == 0
        reports = session.reports()
        assert reports["alerted"] is True
        assert reports["first"] is False
        assert reports["second"] is True


UNLOAD_PAGE = page("""<p style="height: 400px">Click me first: a page asks only after a gesture.</p>
<script>
window.addEventListener("beforeunload", function (event) { event.preventDefault(); event.returnValue = "Draft"; });
document.addEventListener("click", function () { report("clicked", true); });
report("ready", true);
</script>""")


@x11_only(NO_SEAT)
def test_exit_prompt_keeps_or_ends_the_program():
    with Session(page=UNLOAD_PAGE) as session:
        process = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        desktop = Desktop(session)
        window = desktop.main_window_id()
        desktop.xdotool("mousemove", "--window", window, "200", "200", "click", "1")
        session.wait_for(lambda: "clicked" in session.reports(), "the click")

        # Escape and Enter (Cancel is the default) both keep the program; OK ends it.
        for key in ("Escape", "Return"):
            desktop.activate("Exit")
            wait_box_saying(desktop, ["Are you sure you want to exit?"])
            desktop.answer_box(window, key)
            wait_dialog_gone(desktop, None)
            time.sleep(0.5)
            assert process.poll() is None, key

        desktop.activate("Exit")
        wait_box_saying(desktop, ["Are you sure you want to exit?"])
        press_box_button(desktop, "OK")
        assert session.wait_exit(process) == 0


COMPOSER_PAGE = page("""<script>
var links = [];
pavo_cef.addSendEmailListener(function (link) { links.push(link); report("links", links); });
pavo_cef.composerReady(true);
report("ready", true);
</script>""")


def test_mailto_addresses_reach_the_page_from_the_command_line_and_a_second_instance():
    with Session(page=COMPOSER_PAGE) as session:
        first = session.start("mailto:first@example.com")
        session.wait_for(lambda: session.reports().get("links") == ["mailto:first@example.com"],
                         "the first instance's own address")
        second = session.start("MAILTO:second@example.com?subject=Hi%20there")
        assert session.wait_exit(second) == 0
        session.wait_for(lambda: len(session.reports().get("links", [])) == 2, "the handed-over address")
        assert session.reports()["links"] == ["mailto:first@example.com",
                                              "MAILTO:second@example.com?subject=Hi%20there"]
        assert first.poll() is None


def registry_value(session, name):
    return (session.home / ".config/Quorax/registry/HKEY_CURRENT_USER/software/quorax/pavo" / name.lower())


CLOSE_ON_CLICK_PAGE = page("""<p style="height: 400px">Click to close.</p>
<script>document.addEventListener("click", done); report("ready", true);</script>""")


@PLACES_ITSELF
def test_a_restart_restores_the_window_position():
    with Session(page=CLOSE_ON_CLICK_PAGE) as session:
        process = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        desktop = Desktop(session)
        window = desktop.main_window_id()
        desktop.xdotool("windowsize", "--sync", window, "700", "500")
        desktop.xdotool("windowmove", "--sync", window, "150", "120")
        session.wait_for(lambda: desktop.frame(window)["X"] == 150, "the move")
        desktop.xdotool("mousemove", "--window", window, "100", "200", "click", "1")
        assert session.wait_exit(process) == 0

        record = registry_value(session, "WindowPosition").read_bytes()
        assert struct.unpack("<I", record[:4])[0] == 3 and len(record) == 4 + 44
        fields = struct.unpack("<3I8i", record[4:])
        assert fields[0] == 44 and fields[2] == 1
        assert fields[7:] == (150, 120, 850, 620)

        process = session.start()
        window = desktop.main_window_id()
        frame = desktop.frame(window)
        assert (frame["X"], frame["Y"], desktop.geometry(window)["WIDTH"]) == (150, 120, 700)


@PLACES_ITSELF
def test_a_position_off_every_monitor_opens_on_the_screen():
    with Session(page=READY_PAGE) as session:
        value = registry_value(session, "WindowPosition")
        value.parent.mkdir(parents=True)
        value.write_bytes(struct.pack("<I3I8i", 3, 44, 0, 1, -1, -1, -1, -1, 5000, 4000, 5600, 4400))
        session.start()
        desktop = Desktop(session)
        window = desktop.main_window_id()
        frame = desktop.frame(window)
        assert 0 <= frame["X"] <= 1280 - 600 and 0 <= frame["Y"] <= 1024 - 400
        assert desktop.geometry(window)["WIDTH"] == 600
        assert "is on no monitor" in session.read("pavo-frame.log")


def support_tool_processes(home):
    """The support tools started for this session's user (the program starts them, not the test)."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if not entry.name.isdigit() or Path(os.readlink(entry / "exe")).name != "pavo-support-tool":
                continue
            if ("HOME=%s" % home).encode() in (entry / "environ").read_bytes().split(b"\0"):
                found.append(int(entry.name))
        except OSError:
            continue
    return found


def press_box_button(desktop, name):
    """Clicks the button of that name in the open message box."""
    buttons = [button for box in dialogs(desktop, None) for button in desktop.find("push button", name, under=box)]
    assert buttons, name
    buttons[0].get_action_iface().do_action(0)


def open_troubleshooting(desktop):
    """Help > Troubleshooting... through the mnemonics, as a person would."""
    desktop.xdotool("windowfocus", "--sync", desktop.main_window_id())
    desktop.press("alt+h")
    desktop.press("t")
    return wait_dialog(desktop, "Pavo Troubleshooting")


@pytest.mark.parametrize("button, title", [("Delete Pavo Data", "Delete Data"), ("Zip Log Files", "Zip Log Files")])
@x11_only(NO_SEAT)
def test_enter_on_a_troubleshooting_confirmation_cancels(button, title):
    with Session(page=READY_PAGE) as session:
        data = session.prepare_data()
        (data / "keep.txt").write_text("the user's data")
        process = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        desktop = Desktop(session)
        troubleshooting = open_troubleshooting(desktop)
        desktop.find("push button", button, under=troubleshooting)[0].get_action_iface().do_action(0)
        # A screen reader names the box by its title, not by its icon ("Warning").
        session.wait_for(lambda: desktop.find("alert", title, under=desktop.application(), depth_limit=1),
                         "the %s box named by its title" % title)
        desktop.xdotool("windowfocus", "--sync", desktop.wait_window(title))
        desktop.press("Return")
        session.wait_for(lambda: not visible_windows(desktop.env, title),
                         "the question to close")
        started = support_tool_processes(session.home)
        for pid in started:
            os.kill(pid, signal.SIGKILL)
        assert not started, "Enter started the support tool"
        assert process.poll() is None
        assert (data / "keep.txt").read_text() == "the user's data"
        desktop.activate("Exit")
        assert session.wait_exit(process) == 0
        assert (data / "keep.txt").exists()


@x11_only(NO_SEAT)
def test_zip_log_files_closes_pavo_and_the_support_tool_leaves_the_archive_on_the_desktop():
    with Session(page=READY_PAGE) as session:
        process = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        desktop = Desktop(session)
        # The dialog runs modally inside the command.
        troubleshooting = open_troubleshooting(desktop)
        desktop.find("push button", "Zip Log Files", under=troubleshooting)[0].get_action_iface().do_action(0)
        wait_box_saying(desktop, ["This will close Pavo and create a zip archive of its log files on the desktop. "
                                  "Do you want to continue?"])
        press_box_button(desktop, "OK")
        archive = session.home / "Desktop" / "PavoLogs.zip"
        try:
            assert session.wait_exit(process, 30) == 0
            session.wait_for(archive.exists, "the archive on the desktop", 30)
            with zipfile.ZipFile(archive) as logs:
                assert "pavo-frame.log" in logs.namelist()
                assert b"Start logging." in logs.read("pavo-frame.log")
            tools = support_tool_processes(session.home)
            assert len(tools) == 1
            tool = tools[0]
            # OK is enabled once the job is done, and ends the tool.
            dialog = desktop.wait_window("Pavo Support Tool")
            assert window_icon_sizes(desktop, dialog) == [16, 32, 48, 128]

            def ok_ends_the_tool():
                desktop.xdotool("windowfocus", "--sync", dialog)
                desktop.press("Return")
                return not Path("/proc/%d" % tool).exists()

            session.wait_for(ok_ends_the_tool, "the tool to end on OK")
        finally:
            for pid in support_tool_processes(session.home):
                os.kill(pid, signal.SIGKILL)
