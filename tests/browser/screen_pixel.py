# Prints the red, green and blue of one pixel of the root window, as a screenshot would see it.
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk

x, y = int(sys.argv[1]), int(sys.argv[2])
pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1)
data = pixbuf.get_pixels()
print(data[0], data[1], data[2])
