#!/usr/bin/python3
"""The files the open benchmark reads beside its own: the same pictures written
by ImageMagick and by Pillow, raw and run-length, bottom-up and top-down, and
the photograph written by the module itself (through the targa command).

Two pictures:
  photo  Debian's mate-backgrounds elephants (5640 x 3172), scaled to the
         benchmark's size: a real photograph, smooth at this scale;
  noise  the benchmark's own noise over gradients (bench_read --write-files
         writes it as raw TGA files of every kind, the source here).

usage: world_files.py DATA_DIR TARGA WIDTHxHEIGHT
Writes DATA_DIR/world/*.tga (each once; kept between runs) and prints one
manifest line per file: NAME <tab> PATH."""
import concurrent.futures
import os
import subprocess
import sys

from PIL import Image

PHOTO = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg"
# ImageMagick itself: the convert on PATH may be something else.
CONVERT = "/usr/bin/convert-im6.q16"
KINDS = ["gray8", "indexed", "rgb16", "rgb24", "rgb32"]
PIL_MODES = {"gray8": "L", "indexed": "P", "rgb24": "RGB", "rgb32": "RGBA"}  # no 16-bit writer
IM_TYPES = {
    "gray8": ["-type", "Grayscale"],
    "indexed": ["-type", "Palette"],
    "rgb16": ["-type", "TrueColor", "-depth", "5"],
    "rgb24": ["-type", "TrueColor"],
    "rgb32": ["-alpha", "on", "-type", "TrueColorAlpha"],
}


def photo_sources(data, width, height):
    """The photograph as PNG files of every kind, made once."""
    folder = os.path.join(data, "world", "source")
    os.makedirs(folder, exist_ok=True)
    paths = {k: os.path.join(folder, "photo-%s-%dx%d.png" % (k, width, height)) for k in KINDS}
    if all(os.path.exists(p) for p in paths.values()):
        return paths
    rgb = Image.open(PHOTO).convert("RGB").resize((width, height), Image.LANCZOS)
    pictures = {
        "gray8": rgb.convert("L"),
        "indexed": rgb.quantize(256, method=Image.Quantize.FASTOCTREE),
        "rgb16": rgb,
        "rgb24": rgb,
        "rgb32": rgb.convert("RGBA"),  # opaque, as photographs with alpha mostly are
    }
    for kind, picture in pictures.items():
        temp = paths[kind] + ".part.png"
        picture.save(temp, compress_level=1)
        os.replace(temp, paths[kind])
    return paths


def noise_sources(data, width, height):
    return {k: os.path.join(data, "%s-raw-noise-%dx%d.tga" % (k, width, height)) for k in KINDS}


def run(command):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def make(target, write):
    """Writes `target` once, through a temporary name."""
    if os.path.exists(target):
        return
    temp = target + ".part.tga"
    write(temp)
    os.replace(temp, target)


def main():
    data, targa, size = sys.argv[1], sys.argv[2], sys.argv[3]
    width, height = (int(v) for v in size.split("x"))
    folder = os.path.join(data, "world")
    os.makedirs(folder, exist_ok=True)
    sources = {"photo": photo_sources(data, width, height),
               "noise": noise_sources(data, width, height)}
    jobs = []  # (name, path, writer)
    for content, by_kind in sources.items():
        for kind in KINDS:
            source = by_kind[kind]
            for rle in (False, True):
                coding = "rle" if rle else "raw"
                if content == "photo":
                    # The module's own encoder, bottom-up as it writes.
                    depth = {"rgb16": ["--depth", "16"], "rgb24": ["--depth", "24"],
                             "rgb32": ["--depth", "32"]}.get(kind, [])
                    flags = ["--rle" if rle else "--no-rle"] + depth
                    jobs.append(("%s-%s-%s-ours" % (kind, coding, content),
                                 lambda t, s=source, f=flags: run([targa, "save", s, t] + f)))
                if content == "noise" and not rle:
                    continue  # raw rows read alike whatever the picture: the photo's suffice
                for top_down in (False, True):
                    way = "td" if top_down else "bu"
                    im = [CONVERT, source] + IM_TYPES[kind] + \
                        ["-compress", "RLE" if rle else "None"] + \
                        (["-orient", "TopLeft"] if top_down else [])
                    jobs.append(("%s-%s-%s-im-%s" % (kind, coding, content, way),
                                 lambda t, c=im: run(c + [t])))
                    if kind in PIL_MODES:
                        def pillow(t, s=source, mode=PIL_MODES[kind], r=rle, td=top_down):
                            with Image.open(s) as picture:
                                picture = picture if picture.mode == mode else picture.convert(mode)
                                options = {"compression": "tga_rle"} if r else {}
                                if td:
                                    options["orientation"] = 1
                                picture.save(t, format="TGA", **options)
                        jobs.append(("%s-%s-%s-pil-%s" % (kind, coding, content, way), pillow))
    paths = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = []
        for name, write in jobs:
            target = os.path.join(folder, "%s-%dx%d.tga" % (name, width, height))
            paths[name] = target
            futures.append(pool.submit(make, target, write))
        for f in futures:
            f.result()
    for name, _ in jobs:
        print("%s\t%s" % (name, paths[name]))


if __name__ == "__main__":
    main()
