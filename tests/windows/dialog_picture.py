#!/usr/bin/env python3
"""Runs dialog_picture.exe under Wine, turns its BMP into a PNG and checks that
the picture shows a drawn dialog (a sensible size, more than a few colours).

usage: dialog_picture.py DIALOG_PICTURE_EXE OUT.png"""
import os
import subprocess
import sys
import tempfile

from PIL import Image


def main():
    program, out = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        bmp = os.path.join(work, "dialog.bmp")
        done = subprocess.run(["wine", program, bmp], stdin=subprocess.DEVNULL,
                              cwd=os.path.dirname(program), timeout=120)
        if done.returncode != 0:
            print("dialog_picture.exe failed with exit code %d" % done.returncode)
            return 1
        picture = Image.open(bmp).convert("RGB")
        colours = picture.getcolors(1 << 16) or []
        width, height = picture.size
        if width < 120 or height < 60 or len(colours) < 4:
            print("the picture is %dx%d with %d colours: no dialog was drawn" % (
                width, height, len(colours)))
            return 1
        picture.save(out)
        print("%s: %dx%d, %d colours" % (out, width, height, len(colours)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
