#!/usr/bin/env python3
"""Draws the wizard's own pictures as PNG files: the eight tiles of the
drop shadow around the frameless wizard and the 72 frames of the loading
spinner. Run it from anywhere; it writes next to itself:

    python3 resources/images/make_images.py

Only the standard library is used, so the pictures come out the same on
every machine."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, rgba_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                  chunk(b"IEND", b""))


# --- the shadow: black, strongest next to the wizard, gone at 10 pixels ---
SHADE = 10
SHADE_ALPHA = 0x50


def shade_alpha(distance):
    """Alpha at `distance` pixels (pixel centres) from the wizard's edge."""
    t = max(0.0, 1.0 - distance / SHADE)
    return round(SHADE_ALPHA * t * t)


def shade_tile(distance_of):
    rows = []
    for y in range(SHADE):
        row = []
        for x in range(SHADE):
            row += [0, 0, 0, shade_alpha(distance_of(x + 0.5, y + 0.5))]
        rows.append(row)
    return rows


# Each tile as the distance of a pixel from the wizard, which lies to the
# bottom-right of the top-left corner, below the top edge, and so on.
SHADE_TILES = {
    1920: lambda x, y: math.hypot(SHADE - x, SHADE - y),  # top-left corner
    1921: lambda x, y: SHADE - x,                         # left edge
    1922: lambda x, y: math.hypot(x, SHADE - y),          # top-right corner
    1923: lambda x, y: x,                                 # right edge
    1924: lambda x, y: math.hypot(SHADE - x, y),          # bottom-left corner
    1925: lambda x, y: y,                                 # bottom edge
    1926: lambda x, y: math.hypot(x, y),                  # bottom-right corner
    1927: lambda x, y: SHADE - y,                         # top edge
}

# --- the spinner: a pale ring with a blue arc that turns 5 degrees a frame ---
FRAMES = 72
FIRST_FRAME = 1831
SIZE = 48
RING_RADIUS = 19.0
RING_WIDTH = 5.0
ARC_DEGREES = 100.0
TRACK = (0xE1, 0xE6, 0xEE)
ARC = (0x20, 0x6E, 0xD8)
SAMPLES = 4


def spinner_frame(index):
    start = index * 360.0 / FRAMES
    rows = []
    centre = SIZE / 2.0
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            track = arc = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = x + (sx + 0.5) / SAMPLES - centre
                    py = y + (sy + 0.5) / SAMPLES - centre
                    if abs(math.hypot(px, py) - RING_RADIUS) > RING_WIDTH / 2:
                        continue
                    # Clockwise from the top, as a clock's hand turns.
                    angle = math.degrees(math.atan2(px, -py)) % 360.0
                    if (angle - start) % 360.0 < ARC_DEGREES:
                        arc += 1
                    else:
                        track += 1
            covered = track + arc
            if covered == 0:
                row += [0, 0, 0, 0]
                continue
            colour = [(t * track + a * arc) // covered for t, a in zip(TRACK, ARC)]
            row += colour + [round(255 * covered / (SAMPLES * SAMPLES))]
        rows.append(row)
    return rows


def main():
    for resource, distance_of in SHADE_TILES.items():
        write_png(os.path.join(HERE, "shade_%d.png" % resource), SHADE, SHADE, shade_tile(distance_of))
    for index in range(FRAMES):
        write_png(os.path.join(HERE, "spinner_%d.png" % (FIRST_FRAME + index)), SIZE, SIZE, spinner_frame(index))
    with open(os.path.join(HERE, "images.rc"), "w") as rc:
        rc.write("// The wizard's pictures, drawn by make_images.py beside this script.\n")
        for resource in sorted(SHADE_TILES):
            rc.write('%d PNG_IMAGE "shade_%d.png"\n' % (resource, resource))
        for index in range(FRAMES):
            rc.write('%d PNG_IMAGE "spinner_%d.png"\n' % (FIRST_FRAME + index, FIRST_FRAME + index))


if __name__ == "__main__":
    main()
