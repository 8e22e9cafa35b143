#!/usr/bin/python3
"""Checks TGA files against independent decoders (Pillow, ImageMagick).

Usage: interop.py DIR. DIR holds NAME.tga and NAME.rgba (the picture as the
module reads it back: R, G, B, A per pixel, top-down, width and height in
NAME.size). Colour must match exactly, within 1 for 16-bit files (the peers
round c * 255 / 31); alpha must match exactly, also for 16-bit files, whose
attribute bit the peers may read as alpha. Prints one line a file and exits
non-zero on any mismatch.
"""
import os
import subprocess
import sys

from PIL import Image


def compare(got, want, sixteen, peer):
    if len(got) != len(want):
        return f"{peer}: {len(got)} bytes, expected {len(want)}"
    tolerance = 1 if sixteen else 0
    worst_colour = 0
    alpha = set()
    for i in range(0, len(want), 4):
        for c in range(3):
            worst_colour = max(worst_colour, abs(got[i + c] - want[i + c]))
        if got[i + 3] != want[i + 3]:
            alpha.add(got[i + 3])
    if worst_colour > tolerance:
        return f"{peer}: colour differs by {worst_colour}"
    if alpha:
        return f"{peer}: alpha differs ({sorted(alpha)[:4]})"
    return None


def main():
    directory = sys.argv[1]
    failures = 0
    names = sorted(f[:-4] for f in os.listdir(directory) if f.endswith(".tga"))
    for name in names:
        path = os.path.join(directory, name + ".tga")
        with open(os.path.join(directory, name + ".rgba"), "rb") as f:
            want = f.read()
        with open(path, "rb") as f:
            header = f.read(18)
        sixteen = header[16] == 16
        problems = []
        pillow = Image.open(path).convert("RGBA").tobytes()
        problems.append(compare(pillow, want, sixteen, "pillow"))
        magick = subprocess.run(
            ["convert", path, "-auto-orient", "-depth", "8", "rgba:-"],
            check=True, stdout=subprocess.PIPE).stdout
        problems.append(compare(magick, want, sixteen, "imagemagick"))
        problems = [p for p in problems if p]
        print(f"{name}: {'ok' if not problems else '; '.join(problems)}")
        failures += bool(problems)
    print(f"{len(names) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
