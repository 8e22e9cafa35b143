#!/usr/bin/python3
"""Checks TGA files against independent decoders: Pillow, ImageMagick, and
where they are installed oiiotool, ffmpeg and GIMP (each one absent is named
and left out).

Usage: interop.py DIR. DIR holds NAME.tga and NAME.rgba (the picture as the
module reads it back: R, G, B, A per pixel, top-down, width and height in
NAME.size). Colour must match exactly, within 1 for 16-bit files (some peers
round c * 255 / 31); alpha must match exactly, also for 16-bit files, whose
attribute bit the peers may read as alpha. Prints one line a file and exits
non-zero on any mismatch.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image


def compare(got, want, sixteen, peer):
    if got is None:
        return f"{peer}: could not read it"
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


def output(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return done.stdout if done.returncode == 0 else None


def rgba_of(path):
    # A file Pillow cannot read raises more than OSError (a colour map it has
    # no mode for raises ValueError): any of them is a file it could not read.
    try:
        return Image.open(path).convert("RGBA").tobytes()
    except Exception:
        return None


def magick(path, scratch):
    # Bottom-up files keep their row order in ImageMagick unless told.
    return output(["convert", path, "-auto-orient", "-depth", "8", "rgba:-"])


def oiiotool(path, scratch):
    # oiiotool premultiplies by alpha on reading unless told not to.
    png = os.path.join(scratch, "oiio.png")
    if output(["oiiotool", path, "--no-autopremult", "-d", "uint8", "-o", png]) is None:
        return None
    return rgba_of(png)


def ffmpeg(path, scratch):
    return output(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"])


def gimp_all(paths, scratch):
    """GIMP started once for every file: NAME.tga to gimp-NAME.png."""
    steps = []
    for path in paths:
        png = os.path.join(scratch, "gimp-" + os.path.basename(path) + ".png")
        # A file GIMP refuses fails its own step, not those after it.
        steps.append(
            f'(catch #f (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE "{path}" "{path}")))'
            f' (d (car (gimp-image-get-active-drawable img))))'
            f' (file-png-save RUN-NONINTERACTIVE img d "{png}" "{png}" 0 9 0 0 0 0 0)'
            f' (gimp-image-delete img)))')
    env = dict(os.environ, HOME=scratch)
    subprocess.run(["gimp", "-i", "-d", "-f", "-b", "(begin " + " ".join(steps) + ")",
                    "-b", "(gimp-quit 0)"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600)


def main():
    directory = sys.argv[1]
    failures = 0
    names = sorted(f[:-4] for f in os.listdir(directory) if f.endswith(".tga"))
    peers = [("imagemagick", magick)]
    for program, peer in (("oiiotool", oiiotool), ("ffmpeg", ffmpeg)):
        if shutil.which(program):
            peers.append((program, peer))
        else:
            print(f"note: {program} is not installed; left out")
    with tempfile.TemporaryDirectory() as scratch:
        gimp = shutil.which("gimp") is not None
        if gimp:
            gimp_all([os.path.join(directory, n + ".tga") for n in names], scratch)
        else:
            print("note: gimp is not installed; left out")
        for name in names:
            path = os.path.join(directory, name + ".tga")
            with open(os.path.join(directory, name + ".rgba"), "rb") as f:
                want = f.read()
            with open(path, "rb") as f:
                header = f.read(18)
            sixteen = header[16] == 16
            problems = [compare(rgba_of(path), want, sixteen, "pillow")]
            for peer, read in peers:
                problems.append(compare(read(path, scratch), want, sixteen, peer))
            if gimp:
                png = os.path.join(scratch, "gimp-" + name + ".tga.png")
                problems.append(compare(rgba_of(png), want, sixteen, "gimp"))
            problems = [p for p in problems if p]
            print(f"{name}: {'ok' if not problems else '; '.join(problems)}")
            failures += bool(problems)
    print(f"{len(names) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
