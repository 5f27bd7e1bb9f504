#!/usr/bin/env python3
"""Draws wavelo.ico: one 32 x 32, 16-colour image, spectrum bars under a sine wave on a
dark rounded tile. Deterministic; the .ico is committed so that the build needs no python.

Usage: make-icon.py [output]   (default: wavelo.ico beside this script)
"""
import math
import os
import struct
import sys

SIZE = 32

# The standard 16-colour VGA palette, in the order Windows uses for 4-bpp images (R, G, B).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREEN, NAVY, TEAL, SILVER, GREY, LIME, YELLOW, CYAN, WHITE = 0, 2, 4, 6, 7, 8, 10, 11, 14, 15

# Bar heights in pixels, one bar every three columns: a spectrum with a peak left of centre.
BARS = [5, 9, 14, 19, 15, 11, 9, 13, 7]


def outside_tile(x, y):
    """True for the cut-off corners of the rounded tile (left transparent)."""
    r = 4
    cx = r if x < r else SIZE - 1 - r if x > SIZE - 1 - r else x
    cy = r if y < r else SIZE - 1 - r if y > SIZE - 1 - r else y
    return (x - cx) ** 2 + (y - cy) ** 2 > r * r + 1


def on_tile_edge(x, y):
    return not outside_tile(x, y) and any(
        outside_tile(x + dx, y + dy) or not (0 <= x + dx < SIZE and 0 <= y + dy < SIZE)
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))


def draw():
    """Returns rows top to bottom: (colour index, transparent) per pixel."""
    img = [[(NAVY, False) for _ in range(SIZE)] for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if outside_tile(x, y):
                img[y][x] = (BLACK, True)
            elif on_tile_edge(x, y):
                img[y][x] = (SILVER, False)
    # Grid line and spectrum bars along the bottom.
    base = SIZE - 4
    for x in range(3, SIZE - 3):
        img[base + 1][x] = (GREY, False)
    for i, height in enumerate(BARS):
        x0 = 3 + i * 3
        for x in (x0, x0 + 1):
            for y in range(base - height + 1, base + 1):
                colour = YELLOW if y == base - height + 1 else LIME if y < base - 4 else GREEN
                img[y][x] = (colour, False)
    # A sine wave across the upper half, drawn thick with a darker shadow beneath.
    for x in range(2, SIZE - 2):
        y = 10 - 5.5 * math.sin((x - 2) * 2 * math.pi / 18.0)
        top = int(round(y))
        img[top][x] = (WHITE, False)
        img[top + 1][x] = (CYAN, False)
        if not on_tile_edge(x, top + 2):
            img[top + 2][x] = (TEAL, False)
    # Join the steep parts of the wave so that it stays one line.
    for x in range(2, SIZE - 3):
        a = int(round(10 - 5.5 * math.sin((x - 2) * 2 * math.pi / 18.0)))
        b = int(round(10 - 5.5 * math.sin((x - 1) * 2 * math.pi / 18.0)))
        for y in range(min(a, b) + 1, max(a, b)):
            if img[y][x][0] not in (WHITE, CYAN):
                img[y][x] = (CYAN, False)
    return img


def ico_bytes(img):
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(img):  # bottom-up, as in every DIB
        for x in range(0, SIZE, 2):
            xor.append(row[x][0] << 4 | row[x + 1][0])
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x][1] else 0)
        mask += struct.pack('>I', bits)  # 32 pixels: exactly one 4-byte-aligned row
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'wavelo.ico')
    with open(out, 'wb') as f:
        f.write(ico_bytes(draw()))


if __name__ == '__main__':
    main()
