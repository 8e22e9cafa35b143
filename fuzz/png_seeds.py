#!/usr/bin/env python3
"""Seeds for fuzz_png: small PNGs of every colour type and bit depth the
reader meets, plain and interlaced, in one IDAT chunk and in many, with the
chunks it keeps (text, compressed text, transparency) and skips.

usage: png_seeds.py FOLDER"""
import os
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, depth, colour, interlace=0, extra=b"", piece=1 << 20):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    row = (width * channels * depth + 7) // 8
    raw = b"".join(bytes([y % 5]) + bytes((x * 7 + y * 3) & 255 for x in range(row))
                   for y in range(height))
    z = zlib.compress(raw, 6)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth,
                                                           colour, 0, 0, interlace))
    if colour == 3:
        out += chunk(b"PLTE", bytes(range(48)))
    out += extra
    for at in range(0, len(z), piece):
        out += chunk(b"IDAT", z[at:at + piece])
    return out + chunk(b"IEND", b"")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    text = chunk(b"tEXt", b"Title\0seed") + chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"x" * 40))
    seeds = {
        "gray8": png(17, 9, 8, 0),
        "rgb8": png(13, 11, 8, 2, extra=text),
        "rgba8": png(9, 7, 8, 6, piece=7),
        "rgb8-wide": png(400, 2, 8, 2),
        "palette4": png(10, 6, 4, 3),
        "gray1": png(33, 5, 1, 0),
        "graya8": png(6, 6, 8, 4),
        "rgb16": png(5, 4, 16, 2),
        "rgb8-interlaced": png(12, 10, 8, 2, interlace=1),
        "rgb8-trns": png(8, 8, 8, 2, extra=chunk(b"tRNS", b"\0\1\0\2\0\3")),
        "rgb8-skipped": png(8, 8, 8, 2, extra=chunk(b"iCCP", b"p\0\0" + zlib.compress(b"y" * 99)) +
                            chunk(b"prIv", b"12345")),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
