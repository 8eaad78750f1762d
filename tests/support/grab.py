"""Writes the screen's pixels in a rectangle to standard output as rows of RGB bytes.

Usage: grab.py x y width height   (on the display named by DISPLAY)
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

x, y, width, height = (int(a) for a in sys.argv[1:5])
pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
data, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
rows = bytearray()
for row in range(height):
    line = data[row * stride:row * stride + width * channels]
    rows += line if channels == 3 else bytes(b for i, b in enumerate(line) if i % 4 != 3)
sys.stdout.buffer.write(rows)
