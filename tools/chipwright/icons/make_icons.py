#!/usr/bin/env python3
"""Draws the program's icons and the About picture and writes them as GIF files.

The pictures are simple vector-ish drawings on a small raster; the GIFs are committed,
so this script only runs when a picture changes:  python3 make_icons.py  (in this folder).
Light grey (192, 192, 192) is the transparent colour the program sets on every icon.
"""

import os
import struct

GREY = (192, 192, 192)
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
DARK = (64, 64, 64)
MID = (128, 128, 128)
SILVER = (224, 224, 224)
RED = (200, 32, 32)
GREEN = (32, 150, 48)
BLUE = (32, 72, 200)
NAVY = (16, 32, 112)
YELLOW = (240, 200, 48)
BROWN = (160, 112, 32)
ORANGE = (240, 128, 32)


class Canvas:
    def __init__(self, w, h, bg=GREY):
        self.w, self.h = w, h
        self.px = [[bg] * w for _ in range(h)]

    def dot(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.dot(x, y0, c)
            self.dot(x, y1, c)
        for y in range(y0, y1 + 1):
            self.dot(x0, y, c)
            self.dot(x1, y, c)

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.dot(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.dot(x, y, c)

    def glyph(self, x0, y0, rows, c):
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch == "#":
                    self.dot(x0 + dx, y0 + dy, c)


def chip(cv, x0, y0, x1, y1):
    """An 8-pin package: black body, silver pins left and right, a notch on top."""
    cv.rect(x0, y0, x1, y1, DARK)
    cv.frame(x0, y0, x1, y1, BLACK)
    cv.dot((x0 + x1) // 2, y0 + 1, SILVER)
    step = max(2, (y1 - y0) // 4)
    for y in range(y0 + 1, y1, step):
        cv.rect(x0 - 2, y, x0 - 1, y, SILVER)
        cv.rect(x1 + 1, y, x1 + 2, y, SILVER)


def arrow_right(cv, x0, y, x1, c):
    cv.line(x0, y, x1, y, c)
    cv.line(x0, y + 1, x1, y + 1, c)
    for i in range(3):
        cv.line(x1 - i, y - 2 + i, x1 - i, y + 3 - i, c)


def arrow_left(cv, x0, y, x1, c):
    cv.line(x0, y, x1, y, c)
    cv.line(x0, y + 1, x1, y + 1, c)
    for i in range(3):
        cv.line(x0 + i, y - 2 + i, x0 + i, y + 3 - i, c)


def icon_open():
    cv = Canvas(16, 16)
    cv.rect(1, 4, 6, 5, BROWN)
    cv.rect(1, 5, 13, 13, YELLOW)
    cv.frame(1, 5, 13, 13, BROWN)
    cv.line(3, 8, 15, 8, BROWN)
    cv.line(3, 8, 1, 13, BROWN)
    cv.line(15, 8, 13, 13, BROWN)
    return cv


def icon_read():
    cv = Canvas(16, 16)
    chip(cv, 3, 2, 8, 13)
    arrow_right(cv, 9, 7, 15, GREEN)
    return cv


def icon_write():
    cv = Canvas(16, 16)
    chip(cv, 8, 2, 13, 13)
    arrow_right(cv, 0, 7, 6, RED)
    return cv


def icon_clear():
    cv = Canvas(16, 16)
    chip(cv, 3, 2, 8, 13)
    cv.rect(9, 9, 14, 13, WHITE)
    cv.frame(9, 9, 14, 13, RED)
    cv.line(10, 10, 13, 12, RED)
    return cv


def icon_saveas():
    cv = Canvas(16, 16)
    cv.rect(1, 1, 14, 14, BLUE)
    cv.rect(4, 1, 11, 6, WHITE)
    cv.rect(9, 2, 10, 5, BLUE)
    cv.rect(3, 9, 12, 14, SILVER)
    cv.frame(1, 1, 14, 14, NAVY)
    return cv


def icon_quit():
    cv = Canvas(16, 16)
    cv.rect(3, 1, 11, 14, BROWN)
    cv.frame(3, 1, 11, 14, BLACK)
    cv.dot(9, 8, YELLOW)
    arrow_left(cv, 0, 7, 6, RED)
    return cv


def icon_about():
    cv = Canvas(16, 16)
    cv.disc(7.5, 7.5, 7, BLUE)
    cv.rect(7, 3, 8, 4, WHITE)
    cv.rect(7, 6, 8, 12, WHITE)
    return cv


def icon_help():
    cv = Canvas(16, 16)
    cv.disc(7.5, 7.5, 7, GREEN)
    cv.glyph(5, 3, [".###.", "#...#", "....#", "...#.", "..#..", "..#..", ".....", "..#.."], WHITE)
    return cv


def icon_info():
    cv = Canvas(16, 16)
    cv.rect(2, 1, 12, 14, WHITE)
    cv.frame(2, 1, 12, 14, DARK)
    for y in (4, 6, 8, 10, 12):
        cv.line(4, y, 10, y, BLUE)
    return cv


def icon_eeprom_types():
    cv = Canvas(15, 15)
    cv.rect(0, 0, 14, 14, WHITE)
    cv.frame(0, 0, 14, 14, DARK)
    for y in (3, 7, 11):
        cv.rect(2, y - 1, 4, y + 1, DARK)
        cv.line(6, y, 12, y, NAVY)
    return cv


def icon_digital_io():
    cv = Canvas(16, 16)
    cv.rect(1, 3, 14, 12, DARK)
    for i, c in enumerate((GREEN, RED, GREEN, MID)):
        cv.disc(3.5 + 3 * i, 7.5, 1.2, c)
    return cv


def icon_edit_byte():
    cv = Canvas(16, 16)
    cv.glyph(1, 1, ["###..###", "#.#..#.#", "###..###", "#.#..#.#", "###..###"], NAVY)
    for i in range(7):
        cv.rect(6 + i, 14 - i, 7 + i, 14 - i, ORANGE)
    cv.dot(5, 15, BLACK)
    return cv


def lamp(lit):
    """The lamp of one digital input or output switch: lit yellow, or dark."""
    cv = Canvas(16, 16)
    cv.disc(7.5, 7.5, 6, BLACK)
    cv.disc(7.5, 7.5, 5, YELLOW if lit else DARK)
    cv.disc(5.5, 5.5, 1.2, WHITE if lit else MID)
    return cv


def icon_lamp_on():
    return lamp(True)


def icon_lamp_off():
    return lamp(False)


def icon_mini():
    cv = Canvas(16, 16)
    chip(cv, 4, 1, 11, 14)
    return cv


def icon_big():
    cv = Canvas(32, 32)
    chip(cv, 8, 3, 23, 28)
    cv.glyph(11, 12, ["#####", "#....", "#....", "#....", "#####"], SILVER)
    cv.glyph(17, 12, ["#...#", "#...#", "#.#.#", "##.##", "#...#"], SILVER)
    return cv


def about_image():
    cv = Canvas(71, 236, NAVY)
    for y in range(236):
        shade = 40 + y * 150 // 235
        for x in range(71):
            cv.dot(x, y, (shade // 4, shade // 3, shade))
    for i in range(6):
        chip(cv, 22, 14 + i * 38, 48, 40 + i * 38)
    return cv


def encode_gif(cv):
    """A GIF87a with a global colour table; LZW with a clear code every 254 pixels keeps
    every code at 9 bits, which every decoder reads and no dictionary is needed."""
    colours = []
    index = {}
    for row in cv.px:
        for c in row:
            if c not in index:
                index[c] = len(colours)
                colours.append(c)
    assert len(colours) <= 256
    while len(colours) < 256:
        colours.append(BLACK)
    header = b"GIF87a" + struct.pack("<HHBBB", cv.w, cv.h, 0xF7, 0, 0)
    table = b"".join(bytes(c) for c in colours)
    image = b"," + struct.pack("<HHHHB", 0, 0, cv.w, cv.h, 0)

    codes = []
    pixels = [index[c] for row in cv.px for c in row]
    for i in range(0, len(pixels), 254):
        codes.append(256)
        codes.extend(pixels[i : i + 254])
    codes.append(257)
    bits, nbits, out = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 9
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    data = bytearray([8])
    for i in range(0, len(out), 255):
        chunk = out[i : i + 255]
        data.append(len(chunk))
        data.extend(chunk)
    data.append(0)
    return header + table + image + bytes(data) + b";"


PICTURES = {
    "open": icon_open,
    "read": icon_read,
    "saveas": icon_saveas,
    "quit": icon_quit,
    "write": icon_write,
    "clear": icon_clear,
    "about": icon_about,
    "help": icon_help,
    "info": icon_info,
    "eepromtypes": icon_eeprom_types,
    "digitalio": icon_digital_io,
    "mini": icon_mini,
    "big": icon_big,
    "editbyte": icon_edit_byte,
    "lampon": icon_lamp_on,
    "lampoff": icon_lamp_off,
    "aboutimage": about_image,
}

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw in PICTURES.items():
        with open(os.path.join(here, name + ".gif"), "wb") as f:
            f.write(encode_gif(draw()))
