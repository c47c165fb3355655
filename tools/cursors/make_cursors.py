#!/usr/bin/env python3
"""Draws the program's own mouse cursors and writes them as 32x32 monochrome .cur files.

Each cursor is a set of black pixels; every transparent pixel touching one becomes white,
so the shape shows on dark and light backgrounds alike. Run from the repository root:
    python3 tools/cursors/make_cursors.py
"""
import struct
from pathlib import Path

SIZE = 32


def arrow(mirror=False):
    px = set()
    for y in range(0, 11):
        for x in range(0, y + 1):
            px.add((x, y))
    for y in range(11, 16):
        px.add((3, y)), px.add((4, y))
    for y in range(11, 13):
        px.add((5, y))
    if mirror:
        px = {(15 - x, y) for x, y in px}
    return px


def triangle_up(cx, tip, base):
    return {(x, y) for y in range(tip, base + 1) for x in range(cx - (y - tip), cx + (y - tip) + 1)}


def triangle_down(cx, tip, base):
    return {(x, y) for y in range(base, tip + 1) for x in range(cx - (tip - y), cx + (tip - y) + 1)}


def triangle_left(cy, tip, base):
    return {(x, y) for x in range(tip, base + 1) for y in range(cy - (x - tip), cy + (x - tip) + 1)}


def triangle_right(cy, tip, base):
    return {(x, y) for x in range(base, tip + 1) for y in range(cy - (tip - x), cy + (tip - x) + 1)}


def block(x0, y0, x1, y1):
    return {(x, y) for x in range(x0, x1 + 1) for y in range(y0, y1 + 1)}


def ring(cx, cy, r_out, r_in):
    return {(x, y) for x in range(SIZE) for y in range(SIZE)
            if r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out}


def dot():
    return block(15, 15, 17, 17)


def horz_split():
    return block(15, 6, 15, 26) | block(17, 6, 17, 26) | triangle_left(16, 8, 13) | block(12, 16, 14, 16) \
        | triangle_right(16, 24, 19) | block(18, 16, 20, 16)


def vert_split():
    return {(y, x) for x, y in horz_split()}


def no_drag():
    slash = {(20 + i, 20 + i) for i in range(9)} | {(21 + i, 20 + i) for i in range(8)}
    return arrow() | ring(24, 24, 6, 4) | slash


def drag():
    frame = block(8, 18, 19, 18) | block(8, 25, 19, 25) | block(8, 18, 8, 25) | block(19, 18, 19, 25)
    return arrow() | frame


def indicator_select():
    return triangle_right(8, 15, 8) | block(0, 6, 8, 10)


CURSORS = {
    # name: (black pixels, hot spot)
    "grid/res/HorzSplit.cur": (horz_split(), (16, 16)),
    "grid/res/ColumnNoDrag.cur": (no_drag(), (0, 0)),
    "grid/res/VertSplit.cur": (vert_split(), (16, 16)),
    "grid/res/IndicatorSelect.cur": (indicator_select(), (15, 8)),
    "grid/res/Roll.cur": (dot() | triangle_up(16, 5, 11) | triangle_down(16, 27, 21), (16, 16)),
    "grid/res/RollUp.cur": (dot() | triangle_up(16, 5, 11), (16, 16)),
    "grid/res/RollDown.cur": (dot() | triangle_down(16, 27, 21), (16, 16)),
    "grid/res/ReversedArrow.cur": (arrow(mirror=True), (15, 0)),
    "framework/vcl/res/Drag.cur": (drag(), (0, 0)),
}


def cur_bytes(black, hot):
    white = set()
    for (x, y) in black:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                q = (x + dx, y + dy)
                if q not in black and 0 <= q[0] < SIZE and 0 <= q[1] < SIZE:
                    white.add(q)
    stride = SIZE // 8
    xor = bytearray(stride * SIZE)
    andm = bytearray(b"\xff" * stride * SIZE)
    for y in range(SIZE):
        row = SIZE - 1 - y  # bottom-up
        for x in range(SIZE):
            bit = 0x80 >> (x % 8)
            i = row * stride + x // 8
            if (x, y) in black:
                andm[i] &= ~bit
            elif (x, y) in white:
                andm[i] &= ~bit
                xor[i] |= bit
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 1, 0, len(xor) + len(andm), 0, 0, 2, 0)
    palette = struct.pack("<8B", 0, 0, 0, 0, 255, 255, 255, 0)
    image = header + palette + bytes(xor) + bytes(andm)
    directory = struct.pack("<HHH", 0, 2, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, hot[0], hot[1], len(image), 22)
    return directory + image


if __name__ == "__main__":
    for name, (black, hot) in CURSORS.items():
        Path(name).write_bytes(cur_bytes(black, hot))
        print(name)
