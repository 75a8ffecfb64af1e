#!/usr/bin/python3
"""Writes the netpbm source pictures in src/ that make-fixtures turns into PCX files.

Every picture has an odd width (not a multiple of 8 or 16) or a single row, and fine
detail next to runs, so that faults at the right edge, in run-length coding and in
colour lookup show as wrong pixels.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "src")

STANDARD16 = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0),
              (170, 0, 170), (170, 170, 0), (170, 170, 170), (85, 85, 85),
              (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85),
              (255, 85, 255), (255, 255, 85), (255, 255, 255)]
PRIMARIES8 = [(255 * (i >> 2 & 1), 255 * (i >> 1 & 1), 255 * (i & 1)) for i in range(8)]


def write_pbm(name, width, height, black):
    rows = bytearray()
    for y in range(height):
        for x0 in range(0, width, 8):
            byte = 0
            for bit in range(8):
                x = x0 + bit
                if x < width and black(x, y):
                    byte |= 0x80 >> bit
            rows.append(byte)
    with open(os.path.join(SRC, name), "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height) + bytes(rows))


def write_ppm(name, width, height, colour):
    data = bytearray()
    for y in range(height):
        for x in range(width):
            data.extend(colour(x, y))
    with open(os.path.join(SRC, name), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(data))


def write_pgm(name, width, height, grey):
    data = bytes(grey(x, y) for y in range(height) for x in range(width))
    with open(os.path.join(SRC, name), "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height) + data)


def main():
    os.makedirs(SRC, exist_ok=True)
    write_ppm("primaries-palette.ppm", 8, 1, lambda x, y: PRIMARIES8[x])
    write_pbm("bw-37x13.pbm", 37, 13,
              lambda x, y: x == 36 or x == y or (x * y + x) % 7 < 3 if y < 9 else x % 2 == y % 2)
    write_pbm("bw-61x1.pbm", 61, 1, lambda x, y: x % 13 < 5 or x % 3 == 0 or x == 60)
    write_pbm("bw-wide-301x150.pbm", 301, 150,
              lambda x, y: (x // 20 + y // 15) % 2 == 0 or x == 300 or y == 149)
    write_ppm("c4-21x7.ppm", 21, 7,
              lambda x, y: [(0, 0, 0), (255, 0, 0), (0, 170, 0), (255, 255, 255)][(x + 2 * y) % 4 if x < 12 else x // 3 % 4])
    write_ppm("c8-19x9.ppm", 19, 9,
              lambda x, y: PRIMARIES8[(x ^ y) % 8 if y < 5 else x // 3 % 8])
    write_ppm("c16-29x11.ppm", 29, 11,
              lambda x, y: STANDARD16[(x + 3 * y) % 16 if y < 6 else (x // 2) % 16])
    write_ppm("c256-33x17.ppm", 33, 17,
              lambda x, y: (lambda c: (c, (c * 77 + 13) % 256, 255 - c // 2))((x * 7 + y * 13) % 256))
    write_ppm("c2-23x5.ppm", 23, 5, lambda x, y: (200, 30, 30) if (x + y) % 3 else (20, 40, 220))
    write_ppm("c16-wide-157x130.ppm", 157, 130,
              lambda x, y: STANDARD16[(x // 32 + y // 16) % 16] if x != 156 else STANDARD16[12])
    write_ppm("c256-wide-211x90.ppm", 211, 90,
              lambda x, y: (lambda c: (c, 255 - c, (c * 3) % 256))((x // 7 + (y // 6) * 31) % 256))
    write_ppm("c256-256x1.ppm", 256, 1, lambda x, y: ((x * 5) % 256, x, (x * 211) % 256))
    write_pgm("grey-45x9.pgm", 45, 9, lambda x, y: (x * 255 // 44) if y % 3 else (x * 37 + y * 101) % 256)
    write_pgm("dark-grey-41x7.pgm", 41, 7, lambda x, y: (x * 191 // 40 + y * 17) % 192)
    write_ppm("rgb-31x19.ppm", 31, 19, lambda x, y: (x * 8 + 7, 255 - y * 13, (x * y * 5) % 256))
    write_ppm("rgb-53x1.ppm", 53, 1, lambda x, y: (x * 4, 250 - x * 3, 255 if x % 2 else 0))
    few = [(255, 255, 255), (0, 0, 0), (200, 16, 40), (24, 96, 240), (250, 200, 8), (16, 128, 64),
           (128, 0, 128), (96, 96, 96), (192, 192, 192), (0, 200, 200), (255, 128, 0), (64, 32, 16)]
    write_ppm("rgb-few-27x15.ppm", 27, 15, lambda x, y: few[(x // 3 + (y // 5) * 9) % 12])
    write_ppm("rgb-wide-243x70.ppm", 243, 70,
              lambda x, y: ((x // 27) * 30, y * 3, 255 - (x // 9) * 9) if x != 242 else (255, 0, 0))


if __name__ == "__main__":
    main()
