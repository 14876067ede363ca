#!/usr/bin/env python3
"""Draws the launcher's icon: one 256x256 32-bit image, stored as PNG inside an
.ico file (the form the resource compiler turns into RT_ICON + RT_GROUP_ICON).
Deterministic: the same script gives the same bytes.

    make_icon.py OUT.ico          the default icon
    make_icon.py OUT.png --green  a bare PNG in other colours, for tests that
                                  give a launcher an icon of its own"""
import struct
import sys
import zlib

SIZE = 256


GREEN = "--green" in sys.argv


def pixel(x, y):
    # A rounded square in two blues with a light arrow: readable at 16 px too.
    cx, cy = x - 127.5, y - 127.5
    r = 40
    dx, dy = max(abs(cx) - (128 - r - 8), 0), max(abs(cy) - (128 - r - 8), 0)
    if dx * dx + dy * dy > r * r:
        return (0, 0, 0, 0)
    arrow = (abs(cx) < 22 and -70 < cy < 30) or (cy >= 30 and cy < 85 and abs(cx) < (85 - cy) * 1.2)
    if arrow:
        return (240, 246, 255, 255)
    shade = int(150 + 60 * (y / SIZE))
    if GREEN:
        return (30, min(shade + 40, 255), 90, 255)
    return (30, 90, min(shade + 40, 255), 255)


def png():
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def main():
    image = png()
    if sys.argv[1].endswith(".png"):
        with open(sys.argv[1], "wb") as out:
            out.write(image)
        return
    # ICONDIR, then one ICONDIRENTRY (0 means 256), then the PNG.
    ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), 22) + image
    with open(sys.argv[1], "wb") as out:
        out.write(ico)


if __name__ == "__main__":
    main()
