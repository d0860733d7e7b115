"""The open dialog through the desktop portal: xdg-desktop-portal and its GTK backend run on the
test's session bus, and the dialog the page asks for is the backend's, not one of pavo's own.
GTK 3 uses the portal outside a sandbox only with GTK_USE_PORTAL=1, as a desktop that wants it
sets; the dialog is found and cancelled through the accessibility tree."""

import subprocess

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from pavo_e2e import Session, page, stop  # noqa: E402
from test_window import Desktop  # noqa: E402

PORTAL = "/usr/libexec/xdg-desktop-portal"
BACKEND = "/usr/libexec/xdg-desktop-portal-gtk"
# The portal asks for the document portal at its start. Started here, it mounts its folder in the
# session's runtime directory and unmounts it when stopped; started by the bus, it would mount it
# in the bus's own and keep it busy after the test.
DOCUMENTS = "/usr/libexec/xdg-document-portal"

PAGE = page("""<script>
const desktop = _pavo.createModule("desktop");
desktop.openDialog(function (paths) { report("opened", paths); done(); }, "Pick through the portal");
report("asked", true);
</script>""")


def owned(name):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


class Portals:
    """The portal and its GTK backend on the session's display, as a GNOME session starts them."""

    def __init__(self, session):
        env = dict(session.environment(), XDG_CURRENT_DESKTOP="GNOME")
        self.processes = []
        for program, name in ((DOCUMENTS, "org.freedesktop.portal.Documents"),
                              (BACKEND, "org.freedesktop.impl.portal.desktop.gtk"),
                              (PORTAL, "org.freedesktop.portal.Desktop")):
            self.processes.append(subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL, start_new_session=True))
            session.wait_for(lambda: owned(name), name + " on the bus")

    def close(self):
        for process in reversed(self.processes):
            stop(process)


def chooser_of(desktop, program):
    """The file chooser window of the accessible application with that name, if it shows one."""
    root = Atspi.get_desktop(0)
    for i in range(root.get_child_count()):
        app = root.get_child_at_index(i)
        try:
            if app is None or app.get_name() != program:
                continue
        except GLib.Error:
            continue
        named = desktop.find("file chooser", "Pick through the portal", under=app, depth_limit=1)
        if named:
            return named[0]
    return None


def test_the_open_dialog_comes_from_the_portal_and_cancels():
    with Session(page=PAGE) as session:
        portals = Portals(session)
        try:
            process = session.start(env={"GTK_USE_PORTAL": "1"})
            session.wait_for(lambda: "asked" in session.reports(), "the page")
            desktop = Desktop(session)
            found = []
            session.wait_for(lambda: found.append(chooser_of(desktop, "xdg-desktop-portal-gtk")) or found[-1],
                             "the portal's file chooser")
            assert chooser_of(desktop, "pavo") is None, "pavo showed a chooser of its own"
            cancel = []
            session.wait_for(lambda: cancel.extend(desktop.find("push button", "Cancel", under=found[-1], skip=(),
                                                                fresh=True)) or cancel, "the chooser's Cancel button")
            cancel[0].get_action_iface().do_action(0)
            session.wait_done()
            assert session.reports()["opened"] is None
            assert session.wait_exit(process) == 0
        finally:
            portals.close()
