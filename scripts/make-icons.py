#!/usr/bin/env python3
"""Draws the application's icons from icons/icon.svg.

Writes icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 x 256),
icons/icon.ico and icons/icon.icns. The images are rendered by rsvg-convert
(Debian's librsvg2-bin); the .ico and .icns hold PNG images of the sizes below.
The output is committed: run this again after changing the drawing.
With --check it writes nothing and fails naming each file that differs from
what the drawing makes.
"""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICONS = os.path.join(ROOT, 'icons')
SVG = os.path.join(ICONS, 'icon.svg')

PNGS = {'32x32.png': 32, '128x128.png': 128, '128x128@2x.png': 256}
ICO_SIZES = [16, 24, 32, 48, 64, 128, 256]
# The .icns types that hold a PNG image, by the image's size in pixels.
ICNS_TYPES = [(b'icp4', 16), (b'icp5', 32), (b'icp6', 64), (b'ic07', 128), (b'ic08', 256), (b'ic09', 512)]


def render(size, tmp):
    out = os.path.join(tmp, f'{size}.png')
    subprocess.run(['rsvg-convert', '--width', str(size), '--height', str(size), '--format', 'png',
                    '--output', out, SVG], check=True)
    with open(out, 'rb') as f:
        return f.read()


def ico(images):
    # ICONDIR, then one ICONDIRENTRY per image (0 stands for 256), then the PNGs.
    head = struct.pack('<HHH', 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, data = b'', b''
    for size, png in images:
        side = 0 if size >= 256 else size
        entries += struct.pack('<BBBBHHII', side, side, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return head + entries + data


def icns(images):
    body = b''.join(kind + struct.pack('>I', 8 + len(png)) + png for kind, png in images)
    return b'icns' + struct.pack('>I', 8 + len(body)) + body


def main():
    check = sys.argv[1:] == ['--check']
    sizes = sorted(set(PNGS.values()) | set(ICO_SIZES) | {s for _, s in ICNS_TYPES})
    with tempfile.TemporaryDirectory() as tmp:
        rendered = {s: render(s, tmp) for s in sizes}
    files = {name: rendered[size] for name, size in PNGS.items()}
    files['icon.ico'] = ico([(s, rendered[s]) for s in ICO_SIZES])
    files['icon.icns'] = icns([(kind, rendered[s]) for kind, s in ICNS_TYPES])
    stale = []
    for name, data in files.items():
        path = os.path.join(ICONS, name)
        if check:
            try:
                with open(path, 'rb') as f:
                    if f.read() == data:
                        continue
            except FileNotFoundError:
                pass
            stale.append(name)
        else:
            with open(path, 'wb') as f:
                f.write(data)
    if stale:
        print('not as icons/icon.svg makes them (run scripts/make-icons.py): ' + ', '.join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
