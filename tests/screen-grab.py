# Reads a part of the X screen as the display shows it (the app's window as
# composited, not a page snapshot). Writes the packed RGB bytes, row by row,
# to standard output, and a PNG of the same part to OUT when given.
# Usage: screen-grab.py X Y WIDTH HEIGHT [OUT.png]   (root window pixels)
import sys
import gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk

x, y, w, h = (int(v) for v in sys.argv[1:5])
shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
if shot is None:
    sys.exit('could not read the screen')
if len(sys.argv) > 5:
    shot.savev(sys.argv[5], 'png', [], [])
data = shot.get_pixels()
stride = shot.get_rowstride()
channels = shot.get_n_channels()
out = bytearray()
for row in range(shot.get_height()):
    line = data[row * stride: row * stride + shot.get_width() * channels]
    if channels == 4:
        line = bytes(b for i, b in enumerate(line) if i % 4 != 3)
    out += line
sys.stdout.buffer.write(bytes(out))
