#!/usr/bin/env python3
"""Compares two screenshots of the same screen by sampled pixels.

Usage: compare_shots.py REFERENCE.bmp OTHER.bmp [--text X,Y,W,H]
       compare_shots.py REFERENCE.bmp SCREEN.xwd [--crop OUT.bmp] [--area WxH] [--text X,Y,W,H]
       compare_shots.py --png SCREEN.xwd OUT.png WxH
The last writes the screen's top-left WxH at half its size as a PNG (a page of a
setup, for the contact sheet).
Samples a 64 x 36 grid (every 20 logical pixels of the 1280 x 720 canvas) and
passes when at least 97% of the samples agree within 40 per channel; the rest
may differ by text anti-aliasing and animation phase. Prints the figures.

With an X screen (xwd's dump, larger than the reference) the window's client area
is found in it first: the offset where the samples agree best, searched coarsely
then finely, within the screen's top-left WxH (--area; the whole screen without).
--crop writes that area as a BMP.

--text names a part of the reference holding text (in its pixels): there every
pixel is compared, and the other picture's text must be as sharp as the
reference's (its summed differences between neighbouring pixels at least 85% of
the reference's: a window stretched as a bitmap blurs its text well below that),
with at least 90% of the pixels agreeing within 40 per channel.
"""
import struct
import sys
import zlib


def mask_shift(mask):
    """How far a colour channel's mask lies above bit 0."""
    s = 0
    while mask and not mask & 1:
        mask >>= 1
        s += 1
    return s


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

    shifts = [mask_shift(m) for m in masks]

    def pixel(x, y):
        row = height - 1 - y if bottom_up else y
        at = offset + row * stride + x * (bpp // 8)
        if bpp == 24:
            b, g, r = data[at], data[at + 1], data[at + 2]
            return r, g, b
        v = struct.unpack_from("<I", data, at)[0]
        return tuple((v & m) >> s for m, s in zip(masks, shifts))

    return width, height, pixel


def read_xwd(path):
    """An X screen as xwd dumps it (ZPixmap, 24 or 32 bits a pixel)."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack_from(">25I", data, 0)
    header_size, version, pixmap_format = fields[0], fields[1], fields[2]
    width, height, byte_order, bpp, stride = fields[4], fields[5], fields[7], fields[11], fields[12]
    masks = fields[14:17]
    colours = fields[19]
    if version != 7 or pixmap_format != 2 or bpp not in (24, 32):
        raise ValueError("%s: xwd version %d, format %d, %d bits not handled" % (path, version, pixmap_format, bpp))
    offset = header_size + 12 * colours
    order = "<" if byte_order == 0 else ">"

    shifts = [mask_shift(m) for m in masks]
    step = bpp // 8

    def pixel(x, y):
        at = offset + y * stride + x * step
        v = struct.unpack_from(order + "I", data, at)[0] if step == 4 else int.from_bytes(
            data[at:at + 3], "little" if byte_order == 0 else "big")
        return tuple((v & m) >> s for m, s in zip(masks, shifts))

    return width, height, pixel


def read_picture(path):
    return read_xwd(path) if path.endswith(".xwd") else read_bmp(path)


def agreement(w, h, p1, p2, dx, dy, columns, rows):
    """How many of a columns x rows grid of the reference agree at offset (dx, dy) of the other."""
    same = 0
    for gy in range(rows):
        for gx in range(columns):
            x = (gx * w) // columns + w // (2 * columns)
            y = (gy * h) // rows + h // (2 * rows)
            if all(abs(c1 - c2) <= 40 for c1, c2 in zip(p1(x, y), p2(x + dx, y + dy))):
                same += 1
    return same


def sharpness(w, h, pixel, x0, y0, dx, dy):
    """Summed differences between horizontally and vertically neighbouring pixels
    (their channels' mean) of a w x h part at (x0 + dx, y0 + dy)."""
    grey = [[sum(pixel(x0 + dx + x, y0 + dy + y)[:3]) / 3 for x in range(w)] for y in range(h)]
    total = 0.0
    for y in range(h):
        for x in range(w):
            if x + 1 < w:
                total += abs(grey[y][x + 1] - grey[y][x])
            if y + 1 < h:
                total += abs(grey[y + 1][x] - grey[y][x])
    return total


def compare_text(p1, p2, dx, dy, part):
    x0, y0, w, h = part
    same = sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
               if all(abs(c1 - c2) <= 40 for c1, c2 in zip(p1(x, y), p2(x + dx, y + dy))))
    share = same / (w * h)
    s1 = sharpness(w, h, p1, x0, y0, 0, 0)
    s2 = sharpness(w, h, p2, x0, y0, dx, dy)
    ratio = s2 / s1 if s1 else 0.0
    print("text at %d,%d %dx%d: %d of %d pixels agree (%.1f%%); sharpness %.0f against the reference's %.0f (%.0f%%)"
          % (x0, y0, w, h, same, w * h, 100 * share, s2, s1, 100 * ratio))
    return share >= 0.90 and ratio >= 0.85


def find_window(w1, h1, p1, w2, h2, p2):
    """The offset of the reference inside a larger picture: every 4th offset with a
    sparse grid, then the best one's neighbours with the full grid."""
    coarse = max(((agreement(w1, h1, p1, p2, dx, dy, 16, 9), dx, dy)
                  for dy in range(0, h2 - h1 + 1, 4) for dx in range(0, w2 - w1 + 1, 4)))
    _, cx, cy = coarse
    fine = max(((agreement(w1, h1, p1, p2, dx, dy, 64, 36), dx, dy)
                for dy in range(max(0, cy - 3), min(h2 - h1, cy + 3) + 1)
                for dx in range(max(0, cx - 3), min(w2 - w1, cx + 3) + 1)))
    return fine[1], fine[2]


def write_bmp(path, w, h, pixel, dx, dy):
    stride = (w * 3 + 3) & ~3
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            r, g, b = pixel(x + dx, y + dy)[:3]
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        rows.append(bytes(row))
    body = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + body)


def write_png_half(path, w, h, pixel):
    """The top-left w x h of a picture at half its size (each 2 x 2 block's mean), as a PNG."""
    rows = []
    for y in range(0, h - 1, 2):
        row = bytearray(b"\0")
        for x in range(0, w - 1, 2):
            block = (pixel(x, y), pixel(x + 1, y), pixel(x, y + 1), pixel(x + 1, y + 1))
            row += bytes(sum(p[c] for p in block) // 4 for c in range(3))
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", w // 2, h // 2, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) +
                chunk(b"IEND", b""))


def main():
    args = sys.argv[1:]
    if len(args) == 4 and args[0] == "--png":
        w2, h2, p2 = read_picture(args[1])
        w, h = (int(v) for v in args[3].split("x"))
        write_png_half(args[2], min(w, w2), min(h, h2), p2)
        return 0
    crop = area = text = None
    while len(args) > 2 and len(args) % 2 == 0 and args[-2] in ("--crop", "--area", "--text"):
        option, value = args[-2:]
        args = args[:-2]
        if option == "--crop":
            crop = value
        elif option == "--area":
            area = tuple(int(v) for v in value.split("x"))
        else:
            text = tuple(int(v) for v in value.split(","))
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    w1, h1, p1 = read_bmp(args[0])
    w2, h2, p2 = read_picture(args[1])
    if area:
        w2, h2 = min(w2, area[0]), min(h2, area[1])
    dx = dy = 0
    if (w1, h1) != (w2, h2):
        if w2 < w1 or h2 < h1 or not args[1].endswith(".xwd"):
            print("sizes differ: %dx%d and %dx%d" % (w1, h1, w2, h2))
            return 1
        dx, dy = find_window(w1, h1, p1, w2, h2, p2)
        print("the window's client area is at (%d, %d) of the %dx%d screen" % (dx, dy, w2, h2))
    if crop:
        write_bmp(crop, w1, h1, p2, dx, dy)
    total = 64 * 36
    same = agreement(w1, h1, p1, p2, dx, dy, 64, 36)
    share = same / total
    print("%d of %d sampled pixels agree (%.1f%%)" % (same, total, 100 * share))
    sharp = compare_text(p1, p2, dx, dy, text) if text else True
    return 0 if share >= 0.97 and sharp else 1


if __name__ == "__main__":
    sys.exit(main())
