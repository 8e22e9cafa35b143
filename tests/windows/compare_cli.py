#!/usr/bin/env python3
"""The Windows targa.exe, run under Wine, against the Linux targa: for the
same input and options both must end with the same exit code and write
byte-identical files. PNGs are compared byte for byte as both write them
through zlib (--png-zlib: targa.exe always does); the Linux command's own
deflater (ISA-L, where it has it) is compared by the pixels Pillow decodes.
Inputs: the project's sample and, when ../shared/corpus is there, every file
its manifest lists; each picture opened is then saved again with every depth
and compression, and each TGA file re-encoded as it is. Then the sample to
standard output, a picture whose PNG is written in pieces (on any number of
threads), and a batch of the inputs.

usage: compare_cli.py WINDOWS_TARGA_EXE LINUX_TARGA SOURCE_DIR"""
import concurrent.futures
import io
import os
import subprocess
import sys
import tempfile


def corpus_files(source):
    """The corpus files of the manifest beside the project, or none (said)."""
    corpus = os.path.join(source, "..", "shared", "corpus")
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.isfile(manifest):
        print("note: ../shared/corpus is absent; comparing the sample only")
        return []
    with open(manifest, encoding="utf-8") as f:
        rows = [line.split("\t")[0] for line in f.read().splitlines()[1:] if line.strip()]
    return [os.path.join(corpus, row) for row in rows]


def run(command):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=300)
    return done.returncode, done.stderr.decode(errors="replace").replace("\r\n", "\n")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def compare(windows, linux, arguments, out_dir, name):
    """Runs both with `arguments` + an output path; returns a problem or None."""
    win_out = os.path.join(out_dir, "win-" + name)
    lin_out = os.path.join(out_dir, "lin-" + name)
    win_code, win_err = run(["wine", windows] + arguments + [win_out])
    lin_code, lin_err = run([linux] + arguments + [lin_out])
    if win_code != lin_code:
        return "%s: exit %d on Windows, %d on Linux\n  windows: %s  linux: %s" % (
            " ".join(arguments), win_code, lin_code, win_err, lin_err)
    if read(win_out) != read(lin_out):
        return "%s: the files differ" % " ".join(arguments)
    return None


def zlib(arguments):
    """`arguments` with the PNG output through zlib, as targa.exe writes it."""
    return arguments + ["--png-zlib"]


def pixels(data):
    """The RGBA pixels Pillow decodes from PNG bytes."""
    from PIL import Image
    return Image.open(io.BytesIO(data)).convert("RGBA").tobytes()


def compare_pixels(windows, linux, arguments, out_dir, name):
    """targa.exe's PNG against the Linux command's through its own deflater:
    the same pixels; returns a problem or None."""
    win_out = os.path.join(out_dir, "win-" + name)
    lin_out = os.path.join(out_dir, "lin-" + name)
    codes = (run(["wine", windows] + arguments + [win_out])[0],
             run([linux] + arguments + [lin_out])[0])
    if codes[0] != codes[1]:
        return "%s: exit %d on Windows, %d on Linux" % ((" ".join(arguments),) + codes)
    if codes[0] == 0 and pixels(read(win_out)) != pixels(read(lin_out)):
        return "%s: the pictures differ" % " ".join(arguments)
    return None


def compare_stdout(windows, linux, arguments):
    """Runs both writing to standard output; returns a problem or None."""
    outputs = []
    for command in (["wine", windows] + arguments, [linux] + arguments):
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=300)
        outputs.append((done.returncode, done.stdout))
    if outputs[0] != outputs[1]:
        return "%s: standard output differs" % " ".join(arguments)
    return None


def compare_batch(windows, linux, inputs, out_dir):
    """A batch of `inputs` to PNG by both, folder against folder."""
    folders = [os.path.join(out_dir, "batch-win"), os.path.join(out_dir, "batch-lin")]
    codes = []
    for command, folder in ((["wine", windows], folders[0]), ([linux], folders[1])):
        codes.append(run(command + zlib(["convert"] + inputs + ["--to", "png", "-o", folder,
                                                              "-j", "4"]))[0])
    if codes[0] != codes[1]:
        return "batch: exit %d on Windows, %d on Linux" % tuple(codes)
    names = [sorted(os.listdir(f)) if os.path.isdir(f) else [] for f in folders]
    if names[0] != names[1]:
        return "batch: different files written"
    for name in names[0]:
        if read(os.path.join(folders[0], name)) != read(os.path.join(folders[1], name)):
            return "batch: %s differs" % name
    return None


def write_pieces_picture(path, width=1000, height=700):
    """A raw 24-bit TGA whose PNG is deflated in nine pieces."""
    header = bytes([0, 0, 2] + [0] * 9) + width.to_bytes(2, "little") + \
        height.to_bytes(2, "little") + bytes([24, 0])
    state = 1
    pixels = bytearray(width * height * 3)
    for i in range(0, len(pixels), 3):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        x, y = (i // 3) % width, (i // 3) // width
        pixels[i:i + 3] = bytes([(x + y) & 255, (x * 3 + (state >> 28)) & 255, (y * 5) & 255])
    with open(path, "wb") as f:
        f.write(header + pixels)


def main():
    windows, linux, source = sys.argv[1:4]
    inputs = [os.path.join(source, "docs", "sample.tga")]
    inputs += corpus_files(source)
    problems = []
    counts = {"open": 0, "save": 0}
    with tempfile.TemporaryDirectory() as out_dir, \
            concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        opens = {pool.submit(compare, windows, linux, zlib(["open", path]), out_dir,
                             "%d.png" % i): i for i, path in enumerate(inputs)}
        saves = []
        for future in concurrent.futures.as_completed(opens):
            i = opens[future]
            counts["open"] += 1
            if future.result():
                problems.append(future.result())
                continue
            png = os.path.join(out_dir, "lin-%d.png" % i)
            if read(png) is None:
                continue  # refused by both, alike
            if inputs[i].lower().endswith(".tga"):
                saves.append(pool.submit(compare, windows, linux, ["convert", inputs[i]], out_dir,
                                         "%d-again.tga" % i))
            for depth in ("16", "24", "32"):
                for rle in ("--rle", "--no-rle"):
                    saves.append(pool.submit(compare, windows, linux,
                                             ["save", png, "--depth", depth, rle], out_dir,
                                             "%d-%s%s.tga" % (i, depth, rle)))
        for future in concurrent.futures.as_completed(saves):
            counts["save"] += 1
            if future.result():
                problems.append(future.result())
    for problem in (compare_stdout(windows, linux, zlib(["open", inputs[0], "-"])),
                    compare_stdout(windows, linux, ["convert", inputs[0], "-", "--to", "tga"])):
        counts["save"] += 1
        if problem:
            problems.append(problem)
    # A PNG written in pieces, on any number of threads, at two levels: the
    # same bytes through zlib, the same pixels through the Linux command's
    # own deflater.
    with tempfile.TemporaryDirectory() as out_dir:
        picture = os.path.join(out_dir, "pieces.tga")
        write_pieces_picture(picture)
        for options in ([], ["-j", "1"], ["-j", "3"], ["--png-level", "3"]):
            counts["open"] += 2
            tag = "".join(options)
            for problem in (compare(windows, linux, zlib(["open", picture] + options), out_dir,
                                    "pieces%s.png" % tag),
                            compare_pixels(windows, linux, ["open", picture] + options, out_dir,
                                           "own%s.png" % tag)):
                if problem:
                    problems.append(problem)
    # Inputs of distinct names: a batch names its outputs by their stems.
    stems = {}
    for path in inputs:
        if path.lower().endswith(".tga"):
            stems.setdefault(os.path.splitext(os.path.basename(path))[0], path)
    with tempfile.TemporaryDirectory() as out_dir:
        problem = compare_batch(windows, linux, sorted(stems.values()), out_dir)
        counts["save"] += 1
        if problem:
            problems.append(problem)
    for problem in problems:
        print(problem)
    print("%d opens and %d saves compared, %d differ" % (counts["open"], counts["save"],
                                                         len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
