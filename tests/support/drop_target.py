#!/usr/bin/python3
"""A real XDND drop target: a small GTK 3 window that accepts text/uri-list.

Usage: drop_target.py X Y WIDTH HEIGHT
Prints JSON lines on standard output: {"actions": ...} with GTK's numbers for copy, move and link,
{"ready": [x, y]} with its origin once mapped where it was asked to be, {"enter": actions} each
time a drag comes over it, {"drop": ...} with the raw text, the URIs and the offered and chosen
actions, {"pressed": [x, y]} for a plain click on it (with no drag under way).
"""
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def say(item):
    print(json.dumps(item), flush=True)


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    window = Gtk.Window(title="drop target")
    window.set_decorated(False)
    window.set_default_size(width, height)
    window.move(x, y)
    window.drag_dest_set(Gtk.DestDefaults.ALL, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                         Gdk.DragAction.COPY | Gdk.DragAction.MOVE | Gdk.DragAction.LINK)
    inside = []

    def motion(_widget, context, _x, _y, _time):
        if not inside:
            inside.append(True)
            say({"enter": int(context.get_actions())})
        return False

    def leave(*_):
        inside.clear()

    def received(_widget, context, _x, _y, data, _info, _time):
        say({"drop": {
            "raw": data.get_data().decode("utf-8", "replace"),
            "uris": list(data.get_uris() or []),
            "actions": int(context.get_actions()),
            "suggested": int(context.get_suggested_action()),
        }})

    window.connect("drag-motion", motion)
    window.connect("drag-leave", leave)
    window.connect("drag-data-received", received)
    window.connect("destroy", Gtk.main_quit)

    last_press = []

    def pressed(_widget, event):
        # GTK may report one press twice here; one line per press.
        if last_press != [event.time]:
            last_press[:] = [event.time]
            say({"pressed": [int(event.x_root), int(event.y_root)]})
        return False

    told = []

    def placed(*_):
        # Ready once mapped at the asked place, so the test aims at the right spot.
        gdk_window = window.get_window()
        if told or gdk_window is None or not window.get_mapped():
            return False
        origin = list(gdk_window.get_origin()[1:])
        if origin == [x, y]:
            told.append(True)
            say({"ready": origin})
        return False

    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
    window.connect("button-press-event", pressed)
    window.connect("map-event", placed)
    window.connect("configure-event", placed)
    window.show_all()
    say({"actions": {"copy": int(Gdk.DragAction.COPY), "move": int(Gdk.DragAction.MOVE),
                     "link": int(Gdk.DragAction.LINK)}})
    Gtk.main()


if __name__ == "__main__":
    main()
