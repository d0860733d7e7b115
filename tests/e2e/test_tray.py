"""The tray icon and minimise-to-tray in the real program: a fake StatusNotifierWatcher on the
test's session bus stands in for the panel; the window is closed through its title bar's close
request (WM_DELETE_WINDOW, as a window manager sends it) and looked for with xdotool."""

import contextlib
import ctypes
import struct
import threading
from pathlib import Path

import gi
import pytest

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from pavo_e2e import WAYLAND, X_WINDOWS, Session, page, visible_windows, x11_only  # noqa: E402
from test_sessions import startup_id  # noqa: E402
from test_window import Desktop, registry_value  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"

WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>
"""


class FakeWatcher:
    """Owns org.kde.StatusNotifierWatcher while open and keeps every item registration as
    (sender, argument). Calls are served on a thread of its own, so the test may wait meanwhile."""

    def __init__(self):
        self.registrations = []
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            self.registrations.append((sender, parameters.unpack()[0]))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [argument for _, argument in self.registrations])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def _serve(self):
        context = GLib.MainContext.new()
        context.push_thread_default()
        self._loop = GLib.MainLoop.new(context, False)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        registration = self.bus.register_object("/StatusNotifierWatcher", info, self._call, self._property, None)
        self._ready.set()
        self._loop.run()
        self.bus.unregister_object(registration)
        context.pop_thread_default()

    def bus_call(self, name, path, interface, method, parameters, reply):
        return self.bus.call_sync(name, path, interface, method, parameters, GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def __enter__(self):
        self._thread.start()
        self._ready.wait(10)
        # Owned synchronously, so that the program started next sees the watcher at once.
        reply = self.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", GLib.Variant("(su)", (WATCHER_NAME, 4)), "(u)")
        assert reply == (1,), "another watcher owns the name"
        return self

    def __exit__(self, *exc):
        self.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "ReleaseName", GLib.Variant("(s)", (WATCHER_NAME,)), "(u)")
        self._loop.quit()
        self._thread.join(10)

    def item(self):
        """The one registered item's bus name, checked to be its sender's."""
        assert len(self.registrations) == 1, self.registrations
        sender, name = self.registrations[0]
        owner = self.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetNameOwner", GLib.Variant("(s)", (name,)), "(s)")[0]
        assert owner == sender
        return name

    def item_property(self, item, name):
        return self.bus_call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", (ITEM_INTERFACE, name)), "(v)")[0]

    def activate(self, item, token=None):
        """A click on the item; a host on Wayland hands its activation token over first."""
        if token is not None:
            self.bus_call(item, "/StatusNotifierItem", ITEM_INTERFACE, "ProvideXdgActivationToken",
                          GLib.Variant("(s)", (token,)), "()")
        self.bus_call(item, "/StatusNotifierItem", ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (10, 10)), "()")


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def request_close(display_name, window):
    """Sends the window the close request a window manager sends for its title bar's close."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(display_name.encode())
    assert display, "cannot open " + display_name
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        event.xclient.data[1] = 0  # CurrentTime
        assert xlib.XSendEvent(display, int(window), False, 0, ctypes.byref(event))
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


def store_minimize_to_tray(session, value):
    path = registry_value(session, "MinimizeToTray")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(struct.pack("<II", 4, value))


READY_PAGE = page("<p>Pavo tray test</p><script>report('ready', true);</script>")

# The page turns the preference on, as the UI's settings do.
PREFERENCE_PAGE = page("""<p>Pavo tray test</p><script>
const desktop = _pavo.createModule("desktop");
report("before", desktop.getMinimizeToTray());
desktop.setMinimizeToTray(true);
report("after", desktop.getMinimizeToTray());
report("ready", true);
</script>""")


class Window:
    """The session's main window as the test sees it on the display."""

    def __init__(self, session):
        self.session = session
        self.desktop = Desktop(session)
        self.id = self.desktop.main_window_id()

    def visible(self):
        return self.id in visible_windows(self.desktop.env, "Pavo")

    def close(self):
        request_close(self.desktop.env["DISPLAY"], self.id)

    def wait_hidden(self):
        self.session.wait_for(lambda: not self.visible(), "the window to hide")

    def wait_shown(self):
        self.session.wait_for(self.visible, "the window to come back")


@x11_only(X_WINDOWS)
def test_hidden_to_tray_on_close_and_restored_by_the_item_and_a_second_instance():
    with FakeWatcher() as watcher, Session(page=PREFERENCE_PAGE) as session:
        # The program's key exists, as after an earlier run: the preference is written into it only.
        registry_value(session, "MinimizeToTray").parent.mkdir(parents=True)
        process = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        assert (session.reports()["before"], session.reports()["after"]) == (False, True)
        session.wait_for(lambda: watcher.registrations, "the item's registration")
        item = watcher.item()
        assert item.startswith("org.kde.StatusNotifierItem-%d-" % process.pid)
        assert watcher.item_property(item, "Title") == "Pavo"
        assert watcher.item_property(item, "Status") == "Active"
        assert watcher.item_property(item, "ItemIsMenu") is False
        # The host finds Pavo's own icon in the theme folder the item names.
        theme = Path(watcher.item_property(item, "IconThemePath"))
        assert (theme / "hicolor/48x48/apps" / (watcher.item_property(item, "IconName") + ".png")).is_file()

        window = Window(session)
        for restore in ("the item's activation", "a second instance"):
            window.close()
            window.wait_hidden()
            assert process.poll() is None, "closing ended the program"
            if restore == "a second instance":
                assert session.wait_exit(session.start(), 15) == 0
            else:
                watcher.activate(item)
            window.wait_shown()
            assert process.poll() is None

        # Exit still ends the program.
        window.desktop.activate("Exit")
        assert session.wait_exit(process) == 0
        assert "Problem creating system tray notification icon." not in session.read("pavo-frame.log")


@pytest.mark.parametrize("stored, tray_host", [(None, True), (0, True), (1, False)],
                         ids=["unset", "off", "on-without-tray-host"])
@x11_only(X_WINDOWS)
def test_close_ends_the_program_unless_hidden_to_a_tray_icon(stored, tray_host):
    """With the preference off the title bar's close ends the program; with it on but no tray
    host there is no icon to come back from, so close ends the program too."""
    with FakeWatcher() if tray_host else contextlib.nullcontext() as watcher, Session(page=READY_PAGE) as session:
        if stored is not None:
            store_minimize_to_tray(session, stored)
        process = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        if watcher:
            session.wait_for(lambda: watcher.registrations, "the item's registration")
        else:
            assert "Problem creating system tray notification icon." in session.read("pavo-frame.log")
        Window(session).close()
        assert session.wait_exit(process) == 0


@x11_only(X_WINDOWS)
def test_stored_preference_hides_to_tray_from_the_start():
    with FakeWatcher() as watcher, Session(page=READY_PAGE) as session:
        store_minimize_to_tray(session, 1)
        process = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        session.wait_for(lambda: watcher.registrations, "the item's registration")
        window = Window(session)
        window.close()
        window.wait_hidden()
        assert process.poll() is None
        watcher.activate(watcher.item())
        window.wait_shown()


def test_the_item_works_on_either_session_and_its_activation_brings_the_hosts_token():
    """StatusNotifierItem is D-Bus, so it registers on Wayland too; an activation with the host's
    token hands that token to the window (on X11 GTK shows it as the window's _NET_STARTUP_ID)."""
    with FakeWatcher() as watcher, Session(page=READY_PAGE) as session:
        store_minimize_to_tray(session, 1)
        process = session.start()
        session.wait_for(lambda: "ready" in session.reports(), "the page")
        session.wait_for(lambda: watcher.registrations, "the item's registration")
        watcher.activate(watcher.item(), token="pavo-e2e-tray-token")
        session.wait_for(lambda: "Coming to the front with an activation token." in session.read("pavo-frame.log"),
                         "the token to reach the window")
        desktop = Desktop(session)
        if not WAYLAND:
            session.wait_for(lambda: "pavo-e2e-tray-token" in startup_id(desktop), "the window's startup id")
        desktop.activate("Exit")
        assert session.wait_exit(process) == 0
        assert "Problem creating system tray notification icon." not in session.read("pavo-frame.log")


@pytest.mark.parametrize("tray_host", [True, False], ids=["tray-host", "no-tray-host"])
def test_the_pages_getter_says_whether_the_window_can_hide_to_the_tray(tray_host):
    """With the preference stored on, the page hears true only where the icon is shown: without a
    tray host (and on Wayland there is no XEmbed tray to fall back to) the window would be lost."""
    body = """<script>report("stored", _pavo.createModule("desktop").getMinimizeToTray()); done();</script>"""
    with FakeWatcher() if tray_host else contextlib.nullcontext(), Session(page=page(body)) as session:
        store_minimize_to_tray(session, 1)
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0
        assert session.reports()["stored"] is tray_host
