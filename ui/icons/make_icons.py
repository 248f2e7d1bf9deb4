#!/usr/bin/env python3
"""Draws the window's icon, a chip taking in a downward arrow, as 32-bit
PNGs from 16 to 256 px square. The window takes the eight from 16 to 128 px;
the installed icon theme takes 16, 24, 32, 48, 64, 128 and 256 px; the
Windows programs and their installer take fwtool.ico, which holds 16 to
48 px as bitmaps and 256 px as a PNG, as Explorer expects. Standard
library only; run it from any folder to regenerate the committed files next
to it."""

import os
import struct
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)
SUPERSAMPLE = 4  # samples per pixel side, for smooth edges

PIN = (150, 156, 166)
BODY = (33, 92, 168)
BODY_EDGE = (18, 52, 104)
ARROW = (255, 255, 255)
BAR = (120, 214, 120)


def rounded_box(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(x, y):
    """Colour of the point (x, y) in a unit square, or None when clear."""
    # The arrow and the bar sit on top of the body, the body on the pins.
    if 0.30 <= y <= 0.40 and 0.44 <= x <= 0.56:
        return ARROW
    if 0.40 <= y <= 0.62 and abs(x - 0.5) <= (0.62 - y) * 0.9:
        return ARROW
    if 0.68 <= y <= 0.74 and 0.30 <= x <= 0.70:
        return BAR
    if rounded_box(x, y, 0.18, 0.18, 0.82, 0.82, 0.08):
        inner = rounded_box(x, y, 0.21, 0.21, 0.79, 0.79, 0.06)
        return BODY if inner else BODY_EDGE
    for k in range(4):
        centre = 0.29 + k * 0.14
        if abs(centre - x) <= 0.035 and (0.06 <= y <= 0.18 or 0.82 <= y <= 0.94):
            return PIN
        if abs(centre - y) <= 0.035 and (0.06 <= x <= 0.18 or 0.82 <= x <= 0.94):
            return PIN
    return None


def render(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                row += bytes((r // a, g // a, b // a, 255 * a // (n * n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


ICO_BITMAPS = (16, 20, 24, 32, 40, 48, 64)
ICO_PNG = 256


def dib(size, pixels):
    """A 32-bit icon bitmap: BGRA rows bottom up, then an AND mask of zeros
    (the alpha channel is the mask)."""
    stride = 1 + 4 * size
    rows = []
    for py in reversed(range(size)):
        row = pixels[py * stride + 1:(py + 1) * stride]
        rows.append(b"".join(bytes((row[i + 2], row[i + 1], row[i], row[i + 3]))
                             for i in range(0, len(row), 4)))
    mask_row = bytes(((size + 31) // 32) * 4)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + mask_row * size


def ico(images):
    """images: (size, data) pairs; 256 is written as 0 in the directory."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = []
    for size in SIZES:
        pixels = render(size)
        with open(os.path.join(here, "fwtool-%d.png" % size), "wb") as out:
            out.write(png(size, pixels))
        if size in ICO_BITMAPS:
            images.append((size, dib(size, pixels)))
        elif size == ICO_PNG:
            images.append((size, png(size, pixels)))
    with open(os.path.join(here, "fwtool.ico"), "wb") as out:
        out.write(ico(images))


if __name__ == "__main__":
    main()
