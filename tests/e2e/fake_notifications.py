"""A notification daemon for tests: owns org.freedesktop.Notifications on the session bus and
writes each Notify call as one JSON line [summary, body] to the file given. Given a token as
well, it clicks every notification that has a default action at once, as a user would: the
ActivationToken signal with that token, then ActionInvoked "default". CAPABILITIES (a
comma-separated list, default "body") is what it answers GetCapabilities with.

    /usr/bin/python3 fake_notifications.py OUTPUT [TOKEN [CAPABILITIES]]

Prints "ready" once the name is owned.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>
"""


def main(output, click_token=None, capabilities="body"):
    counter = [0]

    def call(connection, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            counter[0] += 1
            values = parameters.unpack()
            with open(output, "a") as stream:
                stream.write(json.dumps([values[3], values[4]]) + "\n")
            invocation.return_value(GLib.Variant("(u)", (counter[0],)))
            if click_token and "default" in values[5][::2]:
                path, name = "/org/freedesktop/Notifications", "org.freedesktop.Notifications"
                connection.emit_signal(sender, path, name, "ActivationToken",
                                       GLib.Variant("(us)", (counter[0], click_token)))
                connection.emit_signal(sender, path, name, "ActionInvoked",
                                       GLib.Variant("(us)", (counter[0], "default")))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (capabilities.split(","),)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "pavo-tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]

    def acquired(connection, name):
        print("ready", flush=True)

    def bus(connection, name):
        connection.register_object("/org/freedesktop/Notifications", info, call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                     bus, acquired, lambda *args: loop.quit())
    loop.run()


if __name__ == "__main__":
    main(*sys.argv[1:4])
