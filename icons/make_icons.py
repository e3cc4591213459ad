#!/usr/bin/env python3
"""Draws the application and tray images: an orange rounded square with a
white ring whose lower right quarter is folded out. Run it after changing the
mark; the images it writes are committed."""
import math
import struct
import zlib
from pathlib import Path

ORANGE = (255, 109, 47)
HERE = Path(__file__).resolve().parent


def coverage(size, inside, samples=4):
    """Alpha of each pixel for a shape given as inside(x, y) in 0..1 units."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hit = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    hit += inside(x, y)
            row.append(hit / (samples * samples))
        rows.append(row)
    return rows


def rounded_square(x, y, r=0.22):
    dx = max(r - x, 0, x - (1 - r))
    dy = max(r - y, 0, y - (1 - r))
    return dx * dx + dy * dy <= r * r


def mark(x, y):
    """The white fold: a ring open at its lower right, with the quarter folded out."""
    cx, cy = 0.5, 0.5
    d = math.hypot(x - cx, y - cy)
    ring = 0.17 <= d <= 0.30 and not (x > cx and y > cy)
    fold = x > cx and y > cy and (x - cx) + (y - cy) <= 0.30 and (x - cx) + (y - cy) >= 0.17
    return ring or fold


def png(size, pixels):
    raw = b''.join(b'\x00' + bytes(c for px in row for c in px) for row in pixels)
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def app_icon(size):
    body = coverage(size, rounded_square)
    fold = coverage(size, mark)
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            a, w = body[y][x], fold[y][x]
            color = tuple(round(c * (1 - w) + 255 * w) for c in ORANGE)
            row.append(color + (round(255 * a),))
        pixels.append(row)
    return png(size, pixels)


def template_icon(size):
    fold = coverage(size, mark)
    return png(size, [[(0, 0, 0, round(255 * a)) for a in row] for row in fold])


def ico(sizes):
    images = [app_icon(s) for s in sizes]
    header = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b''
    for s, data in zip(sizes, images):
        entries += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b''.join(images)


if __name__ == '__main__':
    (HERE / 'icon.png').write_bytes(app_icon(512))
    (HERE / 'icon.ico').write_bytes(ico([16, 24, 32, 48, 64, 256]))
    tray = HERE.parent / 'tray'
    tray.mkdir(exist_ok=True)
    (tray / 'color.png').write_bytes(app_icon(64))
    (tray / 'template.png').write_bytes(template_icon(64))
