#!/usr/bin/env python3
"""Compares two BMP screenshots of the same screen by sampled pixels.

Usage: compare_shots.py REFERENCE.bmp OTHER.bmp
Samples a 64 x 36 grid (every 20 logical pixels of the 1280 x 720 canvas) and
passes when at least 97% of the samples agree within 40 per channel; the rest
may differ by text anti-aliasing and animation phase. Prints the figures.
"""
import struct
import sys


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError(path + ": not a BMP")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bpp = struct.unpack_from("<H", data, 28)[0]
    compression = struct.unpack_from("<I", data, 30)[0]
    if bpp not in (24, 32) or compression not in (0, 3):
        raise ValueError("%s: %d bits, compression %d not handled" % (path, bpp, compression))
    # Channel masks of a BI_BITFIELDS picture (SDL writes ARGB8888 this way).
    masks = (0x00FF0000, 0x0000FF00, 0x000000FF)
    if compression == 3:
        masks = struct.unpack_from("<III", data, 54)
    stride = (width * bpp // 8 + 3) & ~3
    bottom_up = height > 0
    height = abs(height)

    def shift(mask):
        s = 0
        while mask and not mask & 1:
            mask >>= 1
            s += 1
        return s

    shifts = [shift(m) for m in masks]

    def pixel(x, y):
        row = height - 1 - y if bottom_up else y
        at = offset + row * stride + x * (bpp // 8)
        if bpp == 24:
            b, g, r = data[at], data[at + 1], data[at + 2]
            return r, g, b
        v = struct.unpack_from("<I", data, at)[0]
        return tuple((v & m) >> s for m, s in zip(masks, shifts))

    return width, height, pixel


def main():
    w1, h1, p1 = read_bmp(sys.argv[1])
    w2, h2, p2 = read_bmp(sys.argv[2])
    if (w1, h1) != (w2, h2):
        print("sizes differ: %dx%d and %dx%d" % (w1, h1, w2, h2))
        return 1
    total = 0
    same = 0
    for gy in range(36):
        for gx in range(64):
            x = (gx * w1) // 64 + w1 // 128
            y = (gy * h1) // 36 + h1 // 72
            a = p1(x, y)
            b = p2(x, y)
            total += 1
            if all(abs(c1 - c2) <= 40 for c1, c2 in zip(a, b)):
                same += 1
    share = same / total
    print("%d of %d sampled pixels agree (%.1f%%)" % (same, total, 100 * share))
    return 0 if share >= 0.97 else 1


if __name__ == "__main__":
    sys.exit(main())
