# A real XDND drop target for the drag tests: a plain GTK 3 window that accepts URI lists and
# appends what it receives (the URIs and the actions the source offered) as a JSON line to a file.
# Usage: drop_target.py X Y WIDTH HEIGHT OUTPUT_FILE. Writes "ready" to OUTPUT_FILE.ready once shown.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk

x, y, width, height = (int(v) for v in sys.argv[1:5])
output = sys.argv[5]

window = Gtk.Window(type=Gtk.WindowType.TOPLEVEL)
window.set_decorated(False)
window.set_default_size(width, height)
window.move(x, y)

area = Gtk.EventBox()
window.add(area)
area.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY | Gdk.DragAction.MOVE | Gdk.DragAction.LINK)
area.drag_dest_add_uri_targets()


def received(widget, context, px, py, data, info, time):
    record = {"uris": data.get_uris() or [], "actions": int(context.get_actions())}
    with open(output, "a") as f:
        f.write(json.dumps(record) + "\n")


def mapped(widget, event):
    with open(output + ".ready", "w") as f:
        f.write("ready\n")
    return False


area.connect("drag-data-received", received)
window.connect("map-event", mapped)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
