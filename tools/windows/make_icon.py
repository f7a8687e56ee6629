#!/usr/bin/env python3
"""Makes the programs' Windows icon from the launcher's own picture.

Usage: make_icon.py ICON.png OUT.ico
Reads an 8-bit RGBA PNG (launcher-data/icon.png, 128 x 128) and writes an .ico
with the sizes Windows asks for (16, 24, 32, 48, 64 and 128 pixels), each scaled
down by area averaging in premultiplied alpha and stored as a 32-bit bitmap, the
form every version of Windows, windres and NSIS read.
"""
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128)


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG")
    at = 8
    width = height = 0
    idat = b""
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8: at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != 6 or interlace != 0:
                raise ValueError(path + ": only 8-bit RGBA without interlacing is read here")
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * 4
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1: at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + guess) & 255
        rows.append(line)
        previous = line
    return width, height, rows


def scaled(width, height, rows, size):
    """RGBA rows of size x size, each pixel the area average of what it covers."""
    out = []
    for y in range(size):
        y0, y1 = y * height / size, (y + 1) * height / size
        line = bytearray()
        for x in range(size):
            x0, x1 = x * width / size, (x + 1) * width / size
            acc = [0.0, 0.0, 0.0, 0.0]
            area = 0.0
            for sy in range(int(y0), min(height, int(y1 + 0.999999))):
                wy = min(y1, sy + 1) - max(y0, sy)
                for sx in range(int(x0), min(width, int(x1 + 0.999999))):
                    w = wy * (min(x1, sx + 1) - max(x0, sx))
                    if w <= 0:
                        continue
                    r, g, b, a = rows[sy][sx * 4: sx * 4 + 4]
                    acc[0] += r * a * w
                    acc[1] += g * a * w
                    acc[2] += b * a * w
                    acc[3] += a * w
                    area += w
            alpha = acc[3] / area if area else 0
            if acc[3] > 0:
                line += bytes(int(acc[i] / acc[3] + 0.5) for i in range(3))
            else:
                line += b"\0\0\0"
            line.append(int(alpha + 0.5))
        out.append(line)
    return out


def dib(size, rows):
    """A 32-bit BGRA bitmap as an icon stores it: bottom-up, twice the height (colour + mask)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for line in reversed(rows):
        for x in range(size):
            r, g, b, a = line[x * 4: x * 4 + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for line in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            if line[x * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    width, height, rows = read_png(sys.argv[1])
    images = [dib(size, scaled(width, height, rows, size) if size != width else rows) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    with open(sys.argv[2] + ".new", "wb") as f:
        f.write(out)
    os.replace(sys.argv[2] + ".new", sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
