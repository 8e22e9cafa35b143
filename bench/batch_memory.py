#!/usr/bin/python3
"""A batch's peak memory: 200 mixed TGA files (Debian's mate-backgrounds
photographs at several sizes, gray, indexed, 24- and 32-bit, raw and
run-length) converted to PNG with three jobs in flight, by the targa command
(as it is, and with glibc told to hand blocks of 4 MiB and more back at once),
by Pillow (one process, three threads) and by ImageMagick (three convert
processes at a time). The peak is of the resident memory of the whole process
tree, sampled every 2 ms; the time is the wall time. Every output is checked
to be a PNG of the input's size.

usage: batch_memory.py DATA_DIR TARGA [ROUNDS]"""
import concurrent.futures
import glob
import os
import shutil
import subprocess
import sys
import time

from PIL import Image

PHOTOS = sorted(glob.glob("/usr/share/backgrounds/mate/nature/*.jpg")) + \
    ["/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg"]
SIZES = [(640, 480), (1280, 1024), (1920, 1080), (2560, 1440), (3840, 2160)]
MODES = ["L", "P", "RGB", "RGBA"]
CONVERT = "/usr/bin/convert-im6.q16"


def make_files(folder):
    os.makedirs(folder, exist_ok=True)
    names = [os.path.join(folder, "f%03d.tga" % i) for i in range(200)]
    if all(os.path.exists(n) for n in names):
        return names
    sources = {}
    for i, name in enumerate(names):
        photo = PHOTOS[i % len(PHOTOS)]
        size = SIZES[(i // 3) % len(SIZES)]
        key = (photo, size)
        if key not in sources:
            sources[key] = Image.open(photo).convert("RGB").resize(size, Image.BILINEAR)
        picture = sources[key]
        mode = MODES[i % len(MODES)]
        if mode == "P":
            picture = picture.quantize(256, method=Image.Quantize.FASTOCTREE)
        elif mode != "RGB":
            picture = picture.convert(mode)
        options = {"compression": "tga_rle"} if (i // 2) % 2 else {}
        picture.save(name + ".part.tga", format="TGA", **options)
        os.replace(name + ".part.tga", name)
    return names


def tree_rss_kib(pid):
    """Resident memory of `pid` and all its descendants, in KiB."""
    children = {}
    rss = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ppid = int(fields[1])
            pages = int(fields[21])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
        rss[int(entry)] = pages * os.sysconf("SC_PAGE_SIZE") // 1024
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        total += rss.get(p, 0)
        todo.extend(children.get(p, []))
    return total


def measure(command, env=None):
    """Runs `command`, sampling the tree's memory; returns (seconds, peak MiB)."""
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = 0
    while process.poll() is None:
        peak = max(peak, tree_rss_kib(process.pid))
        time.sleep(0.002)
    seconds = time.monotonic() - start
    errors = process.stderr.read().decode(errors="replace")
    if process.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (command[0], process.returncode, errors))
    return seconds, peak / 1024


PILLOW = r"""
import concurrent.futures, os, sys
from PIL import Image
out, names = sys.argv[1], sys.argv[2:]
def one(name):
    with Image.open(name) as picture:
        picture.save(os.path.join(out, os.path.basename(name)[:-4] + ".png"), compress_level=1)
with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
    list(pool.map(one, names))
"""


def check(names, out):
    for name in names:
        png = os.path.join(out, os.path.basename(name)[:-4] + ".png")
        with Image.open(name) as a, Image.open(png) as b:
            if a.size != b.size:
                raise SystemExit("%s: %s, %s: %s" % (name, a.size, png, b.size))


def main():
    data, targa = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    names = make_files(os.path.join(data, "batch"))
    inputs = sum(os.path.getsize(n) for n in names)
    out = os.path.join(data, "batch-out")
    plain = dict(os.environ)
    plain.pop("MALLOC_MMAP_THRESHOLD_", None)
    told = dict(plain, MALLOC_MMAP_THRESHOLD_="4194304")
    programs = [
        ("targa convert -j 3", [targa, "convert"] + names + ["--to", "png", "-o", out, "-j", "3"],
         plain),
        ("targa convert -j 3, MALLOC_MMAP_THRESHOLD_=4194304",
         [targa, "convert"] + names + ["--to", "png", "-o", out, "-j", "3"], told),
        ("Pillow, 3 threads", ["/usr/bin/python3", "-c", PILLOW, out] + names, plain),
        ("ImageMagick, 3 convert processes",
         ["xargs", "-P", "3", "-I", "{}", "sh", "-c",
          'exec %s "$1" -quality 12 "%s/$(basename "$1" .tga).png"' % (CONVERT, out), "sh", "{}"],
         plain),
    ]
    results = {name: [] for name, _, _ in programs}
    for _ in range(rounds):
        for name, command, env in programs:
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            if command[0] == "xargs":
                process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE, env=env)
                start = time.monotonic()
                process.stdin.write(("\n".join(names) + "\n").encode())
                process.stdin.close()
                peak = 0
                while process.poll() is None:
                    peak = max(peak, tree_rss_kib(process.pid))
                    time.sleep(0.002)
                seconds, peak = time.monotonic() - start, peak / 1024
                if process.returncode != 0:
                    raise SystemExit("ImageMagick failed: " + process.stderr.read().decode())
            else:
                seconds, peak = measure(command, env)
            check(names, out)
            results[name].append((seconds, peak))
    shutil.rmtree(out, ignore_errors=True)
    print("\nA batch of %d mixed files (%.0f MB of TGA; %s), TGA to PNG, three in flight; "
          "medians of %d runs" % (len(names), inputs / 1e6,
                                  ", ".join("%dx%d" % s for s in SIZES), rounds))
    print("| program | peak resident MiB (process tree) | wall time s |")
    print("|---|---|---|")
    for name, _, _ in programs:
        runs = sorted(results[name], key=lambda r: r[1])
        peak = runs[len(runs) // 2][1]
        times = sorted(r[0] for r in results[name])
        print("| %s | %.0f | %.2f |" % (name, peak, times[len(times) // 2]))


if __name__ == "__main__":
    main()
