#!/usr/bin/python3
"""The peer of targa's batch: a pool of N Pillow processes, each opening TGA
files and writing each as a PNG of its own kind at zlib level 1 (Pillow
chooses the row filters itself) into OUT, in the order given.

usage: pillow_pool.py N OUT FILE..."""
import multiprocessing
import os
import sys

from PIL import Image

OUT = sys.argv[2]


def convert(path):
    name = os.path.splitext(os.path.basename(path))[0] + ".png"
    Image.open(path).save(os.path.join(OUT, name), compress_level=1)


if __name__ == "__main__":
    with multiprocessing.Pool(int(sys.argv[1])) as pool:
        pool.map(convert, sys.argv[3:], chunksize=4)
