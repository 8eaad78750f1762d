#!/usr/bin/python3
"""A file manager's drag: a small GTK 3 window that drags the files named on its command line
as text/uri-list (copy only), as file managers offer them. Also serves as "another window".

Usage: drag_source.py X Y WIDTH HEIGHT FILE... (an item with "://" goes as the address it is)
Prints {"ready": [x, y]} once mapped, {"sent": [uris]} each time a drop target takes the data,
{"failed": result} when a drag ends without a drop (GtkDragResult), {"ended": true} after each drag.
"""
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gio, Gtk  # noqa: E402


def say(item):
    print(json.dumps(item), flush=True)


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    uris = [p if "://" in p else Gio.File.new_for_path(p).get_uri() for p in sys.argv[5:]]
    window = Gtk.Window(title="drag source")
    window.set_decorated(False)
    window.set_default_size(width, height)
    window.move(x, y)
    box = Gtk.EventBox()
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                        Gdk.DragAction.COPY)

    def get(_widget, _context, data, _info, _time):
        data.set_uris(uris)
        say({"sent": uris})

    box.connect("drag-data-get", get)
    box.connect("drag-failed", lambda _w, _c, result: say({"failed": int(result)}) or False)
    box.connect("drag-end", lambda *_: say({"ended": True}))
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: GLib.timeout_add(
        100, lambda: say({"ready": list(window.get_window().get_origin()[1:])}) and False))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
