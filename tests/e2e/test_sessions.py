"""What a user meets on either kind of desktop session, run on X11 and on Wayland: the saved
window size and maximised state, coming to the front with an activation token (second instance,
notification), the flash where the desktop has no urgency hint, and a HiDPI screen at scale 2.
Menus and buttons are used through the accessibility tree, which works on both."""

import struct
import subprocess

import pytest

from desktop_bus import FakeNotifications
from pavo_e2e import ARTEFACTS, SCREEN, WAYLAND, Session, page, png_size
from test_window import (Desktop, registry_value, shows_pavo_icon, wait_dialog, wait_dialog_gone,
                         wait_icon_drawn)

READY_PAGE = page("<p>Pavo session test</p><script>report('ready', true);</script>")
TOKEN = "pavo-e2e-activation-token"
FRONT = "Coming to the front with an activation token."


def store_placement(session, show, rect):
    value = registry_value(session, "WindowPosition")
    value.parent.mkdir(parents=True, exist_ok=True)
    value.write_bytes(struct.pack("<I3I8i", 3, 44, 0, show, -1, -1, -1, -1, *rect))


def saved_placement(session):
    """(show command, normal rectangle) of the record the program saved."""
    record = registry_value(session, "WindowPosition").read_bytes()
    assert struct.unpack("<I", record[:4])[0] == 3 and len(record) == 4 + 44
    fields = struct.unpack("<3I8i", record[4:])
    return fields[2], fields[7:]


def start_ready(session):
    process = session.start()
    session.wait_for(lambda: "ready" in session.reports(), "the page")
    desktop = Desktop(session)
    desktop.wait_find("menu bar")
    return process, desktop


def main_frame(desktop):
    return desktop.find("frame", "Pavo", under=desktop.application(), depth_limit=1)[0]


def startup_id(desktop):
    """_NET_STARTUP_ID of the main window (X11), where GTK puts the token it was given."""
    return subprocess.run(["xprop", "-id", desktop.main_window_id(), "-notype", "_NET_STARTUP_ID"],
                          env=desktop.env, capture_output=True, text=True, timeout=10).stdout


def window_state(desktop):
    """_NET_WM_STATE of the main window (X11), which the window manager keeps."""
    return subprocess.run(["xprop", "-id", desktop.main_window_id(), "-notype", "_NET_WM_STATE"],
                          env=desktop.env, capture_output=True, text=True, timeout=10).stdout


@pytest.mark.parametrize("show", [1, 3], ids=["normal", "maximised"])
def test_the_saved_size_and_maximised_state_come_back_and_nothing_is_logged_for_them(show):
    saved = (150, 120, 850, 620)
    with Session(page=READY_PAGE) as session:
        store_placement(session, show, saved)
        process, desktop = start_ready(session)
        if show == 3:
            size = main_frame(desktop).get_size()
            assert (size.x, size.y) == SCREEN
            if not WAYLAND:
                state = window_state(desktop)
                assert "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state
        desktop.activate("Exit")
        assert session.wait_exit(process) == 0
        # The size, and on Wayland the origin it could not read, are kept as they came.
        assert saved_placement(session) == (show, saved)
        frame_log = session.read("pavo-frame.log")
        assert "window position" not in frame_log and "on no monitor" not in frame_log


def test_a_second_instance_hands_its_activation_token_over():
    with Session(page=READY_PAGE) as session:
        first, desktop = start_ready(session)
        second = session.start(env={"XDG_ACTIVATION_TOKEN": TOKEN})
        assert session.wait_exit(second) == 0
        session.wait_for(lambda: FRONT in session.read("pavo-frame.log"), "the token to reach the window")
        if not WAYLAND:
            session.wait_for(lambda: TOKEN in startup_id(desktop), "the window's startup id")
        assert first.poll() is None


def test_clicking_a_notification_brings_the_window_with_the_daemons_token():
    body = """<script>report("ready", true);
    setTimeout(function () { pavo_cef.notify("New mail", "Ann: Hello", "", 0, "", ""); }, 100);</script>"""
    with Session(page=page(body)) as session, \
            FakeNotifications(session.root / "notifications.jsonl", click_token=TOKEN) as daemon:
        process, desktop = start_ready(session)
        session.wait_for(lambda: daemon.shown(), "the notification")
        session.wait_for(lambda: FRONT in session.read("pavo-frame.log"), "the click to reach the window")
        if not WAYLAND:
            session.wait_for(lambda: TOKEN in startup_id(desktop), "the window's startup id")
        assert daemon.shown() == [["New mail", "Ann: Hello"]]
        assert process.poll() is None


def test_flash_on_a_desktop_without_urgency_says_so_once():
    body = """<script>pavo_cef.flashIcon(true); pavo_cef.flashIcon(false); pavo_cef.flashIcon(true);
    report("ready", true);</script>"""
    with Session(page=page(body)) as session:
        process, desktop = start_ready(session)
        desktop.activate("Exit")
        assert session.wait_exit(process) == 0
        said = session.read("pavo-frame.log").count("This desktop offers no urgency hint; the window is not flashed.")
        assert said == (1 if WAYLAND else 0)


def test_at_scale_2_the_window_is_drawn_at_twice_the_pixels_and_saved_in_the_same_units():
    with Session(page=READY_PAGE, scale=2) as session:
        store_placement(session, 1, (100, 100, 800, 600))
        process, desktop = start_ready(session)
        assert png_size(session.screenshot("main-window-scale-2")) == (SCREEN[0] * 2, SCREEN[1] * 2)
        if not WAYLAND:
            assert desktop.geometry(desktop.main_window_id())["WIDTH"] == 700 * 2
        desktop.activate("Exit")
        assert session.wait_exit(process) == 0
        # Saved in the toolkit's units, not in pixels: the same size comes back on the next start.
        assert saved_placement(session) == (1, (100, 100, 800, 600))


def test_at_scale_2_the_about_box_shows_the_icon():
    with Session(page=READY_PAGE, scale=2) as session:
        process, desktop = start_ready(session)
        desktop.activate("About ...")
        about = wait_dialog(desktop, "About Pavo")
        shot = session.screenshot("about-box-scale-2")
        assert png_size(shot) == (SCREEN[0] * 2, SCREEN[1] * 2)
        if WAYLAND:
            # Shown may come before drawn here too; a whole screen is all Weston's screenshooter takes.
            session.wait_for(lambda: shows_pavo_icon(session.screenshot("about-box-scale-2")), "the icon drawn")
        else:
            wait_icon_drawn(session, desktop, "About Pavo", ARTEFACTS / "about-box-scale-2-window-x11.png")
        desktop.find("push button", "OK", under=about)[0].get_action_iface().do_action(0)
        wait_dialog_gone(desktop, "About Pavo")
        desktop.activate("Exit")
        assert session.wait_exit(process) == 0
