#!/usr/bin/env python3
"""Draws every picture of the wizard's own as PNG files and writes the
resource script that names them: the small pictures (check and radio marks,
notice icons, eye, window and side buttons), the eight tiles of the drop
shadow and the 72 frames of the loading spinner. Plain Python (standard
library only), so the pictures come out the same on every machine; the
small ones are lists of filled shapes rasterised with 4 x 4 samples per
pixel.

    tools/draw_wizard_pictures.py resources/pictures

To add pictures: write a function that answers {id: (file, width, height,
rows, group)} with RGBA rows (see small_pictures) and list it in DRAWINGS.
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4


def png(path, width, height, pixels):
    """Writes 8-bit RGBA rows (lists of (r, g, b, a))."""
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def rgba(argb):
    return ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, (argb >> 24) & 255)


# Shapes: functions of a point (x, y) in pixels answering True inside.
def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def rounded(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        nx = min(max(x, x0 + radius), x1 - radius)
        ny = min(max(y, y0 + radius), y1 - radius)
        return (x - nx) ** 2 + (y - ny) ** 2 <= radius * radius
    return inside


def frame(x0, y0, x1, y1, radius, width):
    outer = rounded(x0, y0, x1, y1, radius)
    inner = rounded(x0 + width, y0 + width, x1 - width, y1 - width, max(radius - width, 0))
    return lambda x, y: outer(x, y) and not inner(x, y)


def line(points, width):
    """A polyline of that stroke width with round joins."""
    def inside(x, y):
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            dx, dy = bx - ax, by - ay
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
            if (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= (width / 2) ** 2:
                return True
        return False
    return inside


def ellipse_outline(cx, cy, rx, ry, width):
    def inside(x, y):
        outer = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1
        inner = ((x - cx) / (rx - width)) ** 2 + ((y - cy) / (ry - width)) ** 2 <= 1
        return outer and not inner
    return inside


def draw(width, height, layers):
    """Layers: (shape, argb), painted in order with source-over."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied r, g, b, a
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    r = g = b = a = 0.0
                    for shape, argb in layers:
                        if shape(x, y):
                            cr, cg, cb, ca = rgba(argb)
                            ca /= 255.0
                            r = cr * ca + r * (1 - ca)
                            g = cg * ca + g * (1 - ca)
                            b = cb * ca + b * (1 - ca)
                            a = ca + a * (1 - ca)
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += a
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            if a <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(c / n / a)) for c in acc[:3]) + (int(round(a * 255)),))
        rows.append(row)
    return rows


BORDER = 0xFF8A949C
HOVER_BORDER = 0xFF2668C5
DISABLED = 0xFFD4DADE
ACCENT = 0xFF2668C5
ACCENT_HOVER = 0xFF599EFF
WHITE = 0xFFFFFFFF
TICK = [(4.0, 8.2), (6.8, 11.0), (12.0, 5.6)]


def check(checked, border, fill):
    if not checked:
        return [(rounded(1, 1, 15, 15, 2), WHITE), (frame(1, 1, 15, 15, 2, 1.2), border)]
    return [(rounded(1, 1, 15, 15, 2), fill), (line(TICK, 1.8), WHITE)]


def radio(checked, border, fill):
    if not checked:
        return [(circle(8, 8, 7), WHITE), (ring(8, 8, 7, 1.2), border)]
    return [(circle(8, 8, 7), WHITE), (ring(8, 8, 7, 1.2), fill), (circle(8, 8, 3.5), fill)]


def notice(color, mark):
    layers = [(circle(8, 8, 7.5), color)]
    if mark == "!":
        layers += [(rounded(7, 3.5, 9, 10, 1), WHITE), (circle(8, 12, 1.1), WHITE)]
    else:
        layers += [(circle(8, 4.6, 1.1), WHITE), (rounded(7, 6.8, 9, 12.5, 1), WHITE)]
    return layers


def eye(open_):
    layers = [(ellipse_outline(8, 8, 7, 4.5, 1.3), 0xFF6C7075), (circle(8, 8, 2), 0xFF6C7075)]
    if not open_:
        layers.append((line([(2.5, 13.5), (13.5, 2.5)], 1.4), 0xFF6C7075))
    return layers


def window_button(kind, background, mark):
    layers = [(rect(0, 0, 32, 32), background)] if background else []
    if kind == "minimise":
        layers.append((rect(11, 16, 21, 17.2), mark))
    else:
        layers.append((line([(11.5, 11.5), (20.5, 20.5)], 1.3), mark))
        layers.append((line([(11.5, 20.5), (20.5, 11.5)], 1.3), mark))
    return layers


def globe():
    return [(ring(12, 12, 9, 1.5), WHITE), (ellipse_outline(12, 12, 4.5, 9, 1.5), WHITE),
            (rect(3, 11.25, 21, 12.75), WHITE)]


def help_mark():
    return [(ring(12, 12, 9, 1.5), WHITE),
            (line([(9.2, 9.6), (9.6, 8.2), (11, 7.2), (13, 7.2), (14.6, 8.4), (14.6, 10.2), (12, 12.2),
                   (12, 14)], 1.6), WHITE),
            (circle(12, 16.8, 1.1), WHITE)]


# --- the drop shadow: black, strongest next to the wizard, gone at 10 pixels ---
SHADE = 10
SHADE_ALPHA = 0x50


def shade_alpha(distance):
    """Alpha at `distance` pixels (pixel centres) from the wizard's edge."""
    t = max(0.0, 1.0 - distance / SHADE)
    return round(SHADE_ALPHA * t * t)


def shade_tile(distance_of):
    rows = []
    for y in range(SHADE):
        rows.append([(0, 0, 0, shade_alpha(distance_of(x + 0.5, y + 0.5))) for x in range(SHADE)])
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


def shade_pictures():
    return {number: ("shade_%d.png" % number, SHADE, SHADE, shade_tile(distance_of),
                     "drop shadow" if number == min(SHADE_TILES) else "")
            for number, distance_of in SHADE_TILES.items()}


# --- the spinner: a pale ring with a blue arc that turns 5 degrees a frame ---
FRAMES = 72
FIRST_FRAME = 1831
SPINNER = 48
RING_RADIUS = 19.0
RING_WIDTH = 5.0
ARC_DEGREES = 100.0
TRACK = (0xE1, 0xE6, 0xEE)
ARC = (0x20, 0x6E, 0xD8)


def spinner_frame(index):
    start = index * 360.0 / FRAMES
    rows = []
    centre = SPINNER / 2.0
    for y in range(SPINNER):
        row = []
        for x in range(SPINNER):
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
                row.append((0, 0, 0, 0))
                continue
            colour = tuple((t * track + a * arc) // covered for t, a in zip(TRACK, ARC))
            row.append(colour + (round(255 * covered / (SAMPLES * SAMPLES)),))
        rows.append(row)
    return rows


def spinner_pictures():
    return {FIRST_FRAME + index: ("spinner_%d.png" % (FIRST_FRAME + index), SPINNER, SPINNER,
                                  spinner_frame(index), "loading spinner" if index == 0 else "")
            for index in range(FRAMES)}


def completed_mark():
    """The completed page's picture: a tick in a green ring on a pale disc."""
    return [(circle(80, 80, 74), 0xFFE6F4EA), (ring(80, 80, 74, 5), 0xFF2FA84F),
            (line([(50, 82), (71, 103), (112, 60)], 11), 0xFF2FA84F)]


# --- the start pages' pictures: a computer with what the page does on its screen ---
START_WIDTH = 224
START_HEIGHT = 184
SLATE = 0xFF44515E
STAND = 0xFF8A949C
HALO = 0xFFEAF1FB


def arc(cx, cy, r, width, start, end):
    """A ring from angle `start` to `end` (degrees, counter-clockwise from
    the right, y pointing down as on the screen)."""
    band = ring(cx, cy, r, width)

    def inside(x, y):
        if not band(x, y):
            return False
        angle = math.degrees(math.atan2(cy - y, x - cx)) % 360
        return (angle - start) % 360 <= (end - start) % 360
    return inside


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        d1, d2, d3 = side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)
        return (d1 >= 0 and d2 >= 0 and d3 >= 0) or (d1 <= 0 and d2 <= 0 and d3 <= 0)
    return inside


def computer():
    return [(circle(112, 92, 88), HALO),
            (rounded(48, 34, 176, 126, 8), SLATE), (rounded(56, 42, 168, 118, 3), WHITE),
            (rect(102, 126, 122, 142), STAND), (rounded(78, 140, 146, 150, 4), STAND)]


def install_mark():
    """An arrow down onto a tray."""
    return [(line([(112, 52), (112, 96)], 9), ACCENT), (triangle((92, 86), (132, 86), (112, 106)), ACCENT),
            (line([(86, 108), (138, 108)], 4), STAND)]


def update_mark():
    """Two arrows chasing each other clockwise round a circle."""
    return [(arc(112, 80, 26, 7, 28, 160), ACCENT), (arc(112, 80, 26, 7, 208, 340), ACCENT),
            (triangle((136.5, 83), (142.5, 68.5), (124, 75.5)), ACCENT),
            (triangle((87.5, 77), (81.5, 91.5), (100, 84.5)), ACCENT)]


def repair_mark():
    """A spanner across the screen: a handle and an open jaw."""
    return [(line([(88, 104), (118, 74)], 11), ACCENT), (circle(126, 66, 17), ACCENT),
            (line([(127, 65), (143, 49)], 11), WHITE), (circle(126, 66, 4), ACCENT)]


START_PICTURES = {
    1929: ("start_install.png", install_mark, "install start page"),
    1993: ("start_update.png", update_mark, "update start page"),
    1994: ("start_repair.png", repair_mark, "repair start page"),
}


def start_pictures():
    return {number: (name, START_WIDTH, START_HEIGHT, draw(START_WIDTH, START_HEIGHT, computer() + mark()), group)
            for number, (name, mark, group) in START_PICTURES.items()}


# id: (file, width, height, layers, what it is)
SMALL_PICTURES = {
    1933: ("completed.png", 160, 160, completed_mark(), "completed page"),
    1936: ("window_minimise_normal.png", 32, 32, window_button("minimise", 0, 0xFF44515E), "minimise"),
    1937: ("window_minimise_hover.png", 32, 32, window_button("minimise", 0x1A000000, 0xFF44515E), ""),
    1938: ("window_minimise_pressed.png", 32, 32, window_button("minimise", 0x33000000, 0xFF44515E), ""),
    1940: ("window_close_normal.png", 32, 32, window_button("close", 0, 0xFF44515E), "close"),
    1941: ("window_close_hover.png", 32, 32, window_button("close", 0xFFE81123, WHITE), ""),
    1942: ("window_close_pressed.png", 32, 32, window_button("close", 0xFFF1707A, WHITE), ""),
    1943: ("window_close_disabled.png", 32, 32, window_button("close", 0, 0xFFD4DADE), ""),
    1948: ("notice_warning.png", 16, 16, notice(0xFFF08A24, "!"), "warning"),
    1992: ("notice_information.png", 16, 16, notice(0xFF8A949C, "i"), "information"),
    1998: ("check_off_disabled.png", 16, 16, check(False, DISABLED, DISABLED), "check box"),
    1999: ("check_on_disabled.png", 16, 16, check(True, DISABLED, DISABLED), ""),
    2000: ("check_off_normal.png", 16, 16, check(False, BORDER, ACCENT), ""),
    2001: ("check_off_hover.png", 16, 16, check(False, HOVER_BORDER, ACCENT), ""),
    2002: ("check_on_normal.png", 16, 16, check(True, BORDER, ACCENT), ""),
    2003: ("check_on_hover.png", 16, 16, check(True, BORDER, ACCENT_HOVER), ""),
    2004: ("radio_off_disabled.png", 16, 16, radio(False, DISABLED, DISABLED), "radio button"),
    2005: ("radio_on_disabled.png", 16, 16, radio(True, DISABLED, DISABLED), ""),
    2006: ("radio_off_normal.png", 16, 16, radio(False, BORDER, ACCENT), ""),
    2007: ("radio_off_hover.png", 16, 16, radio(False, HOVER_BORDER, ACCENT), ""),
    2008: ("radio_on_normal.png", 16, 16, radio(True, BORDER, ACCENT), ""),
    2009: ("radio_on_hover.png", 16, 16, radio(True, BORDER, ACCENT_HOVER), ""),
    2020: ("side_language.png", 24, 24, globe(), "side buttons"),
    2023: ("side_help.png", 24, 24, help_mark(), ""),
    2024: ("validation_pending.png", 16, 16, [(ring(8, 8, 7, 1.4), 0xFFB4BEC6)], "validation"),
    2025: ("validation_good.png", 16, 16, [(circle(8, 8, 7.5), 0xFF2FA84F), (line(TICK, 1.8), WHITE)], ""),
    2026: ("eye_closed.png", 16, 16, eye(False), "password eye"),
    2027: ("eye_open.png", 16, 16, eye(True), ""),
}


def small_pictures():
    return {number: (name, width, height, draw(width, height, layers), group)
            for number, (name, width, height, layers, group) in SMALL_PICTURES.items()}


# --- the Browse button of the folder pages: an open folder ---
FOLDER = 0xFF6181A9


def browse_folder():
    """A folder with its tab, the front flap open: outlines in the icon
    button's text colour, so it reads as part of the button's label."""
    return [(frame(1.5, 4, 14.5, 13.5, 1.2, 1.3), FOLDER),
            (rounded(1.5, 2.5, 7, 5.2, 1), FOLDER),
            (line([(1.8, 7.2), (14.2, 7.2)], 1.3), FOLDER)]


def folder_pictures():
    return {1997: ("browse_folder.png", 16, 16, draw(16, 16, browse_folder()), "browse button")}
# The device registration: its page's picture, the information mark beside
# the registration settings' notes and the waiting dots of the dialog that
# checks the connection again.
CONNECTING_FIRST = 1955
CONNECTING_FRAMES = 32
CONNECTING_SIZE = 24
CONNECTING_DOTS = 8


def registration_device():
    """A laptop whose screen shows a tick on a key-blue disc, under a cloud."""
    cloud = 0xFFD6E6FB
    return [(circle(112, 30, 16), cloud), (circle(128, 36, 12), cloud), (circle(96, 38, 11), cloud),
            (rounded(90, 34, 140, 50, 8), cloud),
            (rounded(28, 40, 132, 104, 7), 0xFF44515E), (rect(34, 46, 126, 98), 0xFFF4F7FC),
            (rounded(14, 104, 146, 112, 3), 0xFF44515E), (rect(68, 104, 92, 106), 0xFF8A949C),
            (circle(80, 72, 18), ACCENT), (line([(71, 72.5), (77.5, 79), (89, 66)], 4.5), WHITE)]


def connecting_frame(index):
    """Eight dots on a circle; the brightest one steps clockwise."""
    layers = []
    centre = CONNECTING_SIZE / 2.0
    head = index * 360.0 / CONNECTING_FRAMES
    for dot in range(CONNECTING_DOTS):
        angle = dot * 360.0 / CONNECTING_DOTS
        behind = (head - angle) % 360.0
        alpha = int(255 * max(0.2, 1.0 - behind / 360.0))
        x = centre + 8.5 * math.sin(math.radians(angle))
        y = centre - 8.5 * math.cos(math.radians(angle))
        layers.append((circle(x, y, 2.4), (alpha << 24) | (ACCENT & 0xFFFFFF)))
    return draw(CONNECTING_SIZE, CONNECTING_SIZE, layers)


def registration_pictures():
    pictures = {
        2021: ("registration_device.png", 160, 120, draw(160, 120, registration_device()), "device registration"),
        2029: ("registration_note.png", 16, 16, draw(16, 16, notice(ACCENT, "i")), ""),
    }
    for index in range(CONNECTING_FRAMES):
        number = CONNECTING_FIRST + index
        pictures[number] = ("connecting_%d.png" % number, CONNECTING_SIZE, CONNECTING_SIZE,
                            connecting_frame(index), "connecting dots" if index == 0 else "")
    return pictures


# Each drawing answers {id: (file, width, height, RGBA rows, group named
# in the resource script before its first picture, or "")}.
DRAWINGS = [small_pictures, shade_pictures, spinner_pictures, start_pictures, folder_pictures,
            registration_pictures]


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "resources/pictures"
    os.makedirs(target, exist_ok=True)
    pictures = {}
    for drawing in DRAWINGS:
        made = drawing()
        twice = pictures.keys() & made.keys()
        if twice:
            sys.exit("pictures drawn twice: %s" % sorted(twice))
        pictures.update(made)
    script = ["// The wizard's own pictures, drawn by tools/draw_wizard_pictures.py: one",
              "// script for both builds (cmake/program_resources.cmake)."]
    for number, (name, width, height, rows, group) in sorted(pictures.items()):
        png(os.path.join(target, name), width, height, rows)
        if group:
            script.append("// " + group[0].upper() + group[1:] + ".")
        script.append('%d PNG_IMAGE "%s"' % (number, name))
    with open(os.path.join(target, "pictures.rc"), "w") as out:
        out.write("\n".join(script) + "\n")


if __name__ == "__main__":
    main()
