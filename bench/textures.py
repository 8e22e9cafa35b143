#!/usr/bin/python3
"""400 mixed textures as TGA files, for the batch benchmark: square crops of
Debian's mate-backgrounds photographs and graphics, 64 to 1024 pixels a side
(most of them small, as a game's textures are), RGB, RGBA (alpha from the
picture's own luminance, blurred) and grayscale, raw and run-length, written
by Pillow, which writes them top-down. The same files every run.

usage: textures.py FOLDER"""
import glob
import os
import random
import sys

from PIL import Image, ImageFilter

SIDES = [64] * 4 + [128] * 5 + [256] * 5 + [512] * 3 + [1024] * 1  # 18 in a cycle


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    if len(glob.glob(os.path.join(folder, "*.tga"))) == 400:
        return
    sources = sorted(glob.glob("/usr/share/backgrounds/mate/nature/*.jpg") +
                     glob.glob("/usr/share/backgrounds/mate/desktop/*.png") +
                     glob.glob("/usr/share/backgrounds/mate/abstract/*.png"))
    pictures = [Image.open(p).convert("RGB") for p in sources]
    rng = random.Random(29)
    for i in range(400):
        side = SIDES[i % len(SIDES)]
        picture = pictures[i % len(pictures)]
        w, h = picture.size
        scale = rng.choice([1, 1, 2])  # some crops downscaled: finer detail
        s = min(side * scale, w, h)
        x, y = rng.randrange(0, w - s + 1), rng.randrange(0, h - s + 1)
        tile = picture.crop((x, y, x + s, y + s)).resize((side, side), Image.LANCZOS)
        kind = ("RGB", "RGBA", "RGB", "L", "RGBA")[i % 5]
        if kind == "RGBA":
            tile.putalpha(tile.convert("L").filter(ImageFilter.GaussianBlur(side / 16)))
        elif kind == "L":
            tile = tile.convert("L")
        rle = i % 2 == 0
        tile.save(os.path.join(folder, "t%03d-%s-%d%s.tga" % (i, kind.lower(), side,
                                                              "-rle" if rle else "")),
                  compression="tga_rle" if rle else None)


if __name__ == "__main__":
    main()
