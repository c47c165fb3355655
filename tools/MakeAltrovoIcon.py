#!/usr/bin/env python3
"""Draws the program's icon, app/res/Altrovo.ico: two overlapping snapshot frames (before and
after) on a blue tile, the later one marked with a green dot. 16, 32 and 48 pixels, 32-bit
with alpha. Run it again only to change the drawing; the build uses the file it wrote."""
import struct
import sys


def tile(size):
    """Rows of (b, g, r, a) pixels, top row first."""
    s = size / 32.0
    radius = 6 * s
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            cx, cy = x + 0.5, y + 0.5
            # Rounded square with a soft edge.
            dx = max(radius - cx, 0, cx - (size - radius))
            dy = max(radius - cy, 0, cy - (size - radius))
            dist = (dx * dx + dy * dy) ** 0.5
            alpha = max(0.0, min(1.0, radius - dist + 0.5)) if (dx or dy) else 1.0
            t = cy / size
            r, g, b = int(30 + 20 * t), int(110 + 40 * t), int(200 - 30 * t)

            def frame(x0, y0, x1, y1, w):
                inside = x0 * s <= cx <= x1 * s and y0 * s <= cy <= y1 * s
                inner = (x0 + w) * s <= cx <= (x1 - w) * s and (y0 + w) * s <= cy <= (y1 - w) * s
                return inside and not inner

            if frame(6, 6, 20, 20, 2.2):
                r, g, b = 200, 220, 245
            if frame(12, 12, 26, 26, 2.2):
                r, g, b = 255, 255, 255
            if (cx - 23 * s) ** 2 + (cy - 23 * s) ** 2 <= (4 * s) ** 2:
                r, g, b = 60, 200, 90
            row.append((b, g, r, int(round(alpha * 255))))
        pixels.append(row)
    return pixels


def dib(size):
    pixels = tile(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = b''.join(struct.pack('<BBBB', *p) for row in reversed(pixels) for p in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + body + bytes(mask)


def main(path):
    sizes = [16, 32, 48]
    images = [dib(n) for n in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, image in zip(sizes, images):
        out += struct.pack('<BBBBHHII', n, n, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b''.join(images)
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'app/res/Altrovo.ico')
