"""A launcher for tests: listens for com.canonical.Unity.LauncherEntry "Update" signals on the
session bus and writes each one as a JSON line [uri, count, count-visible] to the file given.

    /usr/bin/python3 launcher_entries.py OUTPUT

Prints "ready" once the bus delivers the signals to it.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def main(output):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def update(connection, sender, path, interface, signal, parameters):
        uri, properties = parameters.unpack()
        with open(output, "a") as stream:
            stream.write(json.dumps([uri, properties.get("count"), properties.get("count-visible")]) + "\n")

    bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                         Gio.DBusSignalFlags.NONE, update)
    # The bus answers in order: once this call returns, the match rule above is in place.
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                  None, None, Gio.DBusCallFlags.NONE, -1, None)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(sys.argv[1])
