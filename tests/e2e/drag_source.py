"""A small GTK window to drag files from, as a file manager offers them (text/uri-list only):
each line on standard input is a JSON list of URIs for the next drag. It prints "ready" once
shown, "begin" as a drag starts and "end" after it, whether or not the drop was taken."""

import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

TITLE = "pavo-drag-source"
uris = []


def on_line(stream, condition):
    line = stream.readline()
    if not line:
        Gtk.main_quit()
        return False
    uris[:] = json.loads(line)
    print("set", flush=True)
    return True


def main():
    window = Gtk.Window(title=TITLE)
    window.set_default_size(160, 80)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="Drag from here"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                        Gdk.DragAction.COPY)
    box.connect("drag-data-get", lambda widget, context, selection, info, time: selection.set_uris(uris))
    box.connect("drag-begin", lambda widget, context: print("begin", flush=True))
    box.connect("drag-end", lambda widget, context: print("end", flush=True))
    window.connect("destroy", Gtk.main_quit)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    window.connect("map-event", lambda *arguments: print("ready", flush=True))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
