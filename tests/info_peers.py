#!/usr/bin/env python3
"""targa info against two peers that report what a TGA file holds:
ImageMagick's `identify -verbose` and OpenImageIO's `oiiotool --info -v`.
For every file of the peer corpus, every field a peer shows that is a fact
of the file (not a statistic of its pixels, nor a default of the peer) must
be in `targa info --json` with the same value. Fields are compared where the
peer read the file and printed plain ASCII; a peer that is not installed is
left out with a note; without the corpus, or without both peers, the test is
skipped (exit status 77).

usage: info_peers.py TARGA SOURCE_DIR"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys


def run(command):
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return None
    return done


def ascii_lines(data):
    """The peer's output as lines, those that are not plain ASCII dropped."""
    lines = []
    for raw in data.split(b"\n"):
        try:
            lines.append(raw.decode("ascii"))
        except UnicodeDecodeError:
            lines.append(None)
    return lines


def oiio_fields(path):
    done = run(["oiiotool", "--info", "-v", path])
    if done is None or done.returncode != 0:
        return None
    lines = ascii_lines(done.stdout)
    fields = {}
    for i, line in enumerate(lines):
        if line is None:
            continue
        m = re.match(r"^\S.* :\s+(\d+) x\s+(\d+), (\d+) channel", line)
        if m:
            fields["width"], fields["height"] = int(m.group(1)), int(m.group(2))
            continue
        m = re.match(r'^    ([A-Za-z_:]+): (.*)$', line)
        if not m:
            continue
        key, value = m.group(1), m.group(2)
        if value.startswith('"'):
            # A quoted value may go on over further lines; a line that is not
            # ASCII spoils the whole value.
            text = value[1:]
            j = i
            while not text.endswith('"'):
                j += 1
                if j >= len(lines) or lines[j] is None:
                    text = None
                    break
                text += "\n" + lines[j]
            if text is None:
                continue
            fields[key] = text[:-1]
        else:
            fields[key] = value
    return fields


def identify_fields(path):
    done = run(["identify", "-verbose", path])
    if done is None or done.returncode != 0:
        return None
    fields = {}
    for line in ascii_lines(done.stdout):
        if line is None:
            continue
        m = re.match(r"^  (Geometry|Orientation|Compression|Filesize|Colormap entries): (.*)$", line)
        if m:
            fields[m.group(1)] = m.group(2)
        m = re.match(r"^    comment: (.*)$", line)
        if m:
            fields["comment"] = m.group(1)
    return fields


def compare_oiio(ours, peer, problems, counts):
    header = ours["header"]
    ext = ours.get("extension") or {}

    def same(name, theirs, mine):
        counts[name] = counts.get(name, 0) + 1
        if theirs != mine:
            problems.append("%s: oiiotool says %r, targa %r" % (name, theirs, mine))

    if "width" in peer:
        same("width", peer["width"], header["width"])
        same("height", peer["height"], header["height"])
    if "Artist" in peer:
        same("author", peer["Artist"], ext.get("author"))
    if "DocumentName" in peer:
        same("job name", peer["DocumentName"], ext.get("jobName"))
    if "ImageDescription" in peer:
        # oiiotool drops blank comment lines that targa keeps in place.
        def lines(text):
            return [line for line in (text or "").split("\n") if line.strip()]
        same("comments", lines(peer["ImageDescription"]), lines(ext.get("comments")))
    if "DateTime" in peer:
        same("date", peer["DateTime"].replace(":", "-", 2), ext.get("date"))
    if "Software" in peer:
        # oiiotool writes the name and the version as one string.
        m = re.match(r"^(.*?)\s*(\d+(?:\.\d+)?)?$", peer["Software"])
        same("software", m.group(1), ext.get("software"))
        if m.group(2):
            version = ext.get("softwareVersion") or ""
            number = re.match(r"^\d+\.\d+", version)
            same("software version", float(m.group(2)), float(number.group(0)) if number else None)
    if "thumbnail_width" in peer:
        stamp = ext.get("postageStamp") or {}
        same("postage stamp width", int(peer["thumbnail_width"]), stamp.get("width"))
        same("postage stamp height", int(peer["thumbnail_height"]), stamp.get("height"))
    if "targa:ImageID" in peer:
        same("image ID", peer["targa:ImageID"], header["imageId"])
    if "targa:version" in peer:
        same("TGA 2.0 footer", peer["targa:version"] == "2", ours["footer"])
    if "targa:alpha_type" in peer:
        same("attributes type", int(peer["targa:alpha_type"]), ext.get("attributesType"))
    if "oiio:Gamma" in peer:
        same("gamma", round(float(peer["oiio:Gamma"]), 4), round(ext.get("gamma") or 0, 4))
    if "PixelAspectRatio" in peer:
        ratio = ext.get("pixelAspectRatio") or {}
        mine = ratio.get("numerator", 0) / ratio["denominator"] if ratio.get("denominator") else None
        same("pixel aspect ratio", round(float(peer["PixelAspectRatio"]), 4),
             round(mine, 4) if mine is not None else None)
    same("run-length", peer.get("compression") == '"rle"' or peer.get("compression") == "rle",
         header["runLength"])


def compare_identify(ours, peer, problems, counts):
    header = ours["header"]

    def same(name, theirs, mine):
        counts[name] = counts.get(name, 0) + 1
        if theirs != mine:
            problems.append("%s: identify says %r, targa %r" % (name, theirs, mine))

    if "Geometry" in peer:
        m = re.match(r"^(\d+)x(\d+)", peer["Geometry"])
        same("geometry", (int(m.group(1)), int(m.group(2))), (header["width"], header["height"]))
    if "Orientation" in peer:
        names = {"BottomLeft": "bottom-left", "BottomRight": "bottom-right", "TopLeft": "top-left",
                 "TopRight": "top-right"}
        same("orientation", names.get(peer["Orientation"], peer["Orientation"]),
             header["orientation"])
    if "Compression" in peer:
        same("compression", peer["Compression"] == "RLE", header["runLength"])
    if "Filesize" in peer:
        m = re.match(r"^(\d+)B$", peer["Filesize"])
        if m:
            same("file size", int(m.group(1)), ours["size"])
    if "comment" in peer:
        same("image ID (comment)", peer["comment"], header["imageId"])
    if "Colormap entries" in peer and header["colourMapType"] == 1:
        # identify counts the entries from index 0, where the map starts at its first index.
        same("colour map entries", int(peer["Colormap entries"]),
             header["colourMapFirst"] + header["colourMapLength"])


def main():
    targa, source = sys.argv[1:3]
    corpus = os.path.join(source, "..", "shared", "corpus")
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.isfile(manifest):
        print("skipped: the peer corpus (../shared/corpus) is not here")
        return 77
    peers = [tool for tool in ("identify", "oiiotool") if shutil.which(tool)]
    for tool in ("identify", "oiiotool"):
        if tool not in peers:
            print("note: %s is not installed; it is not compared" % tool)
    if not peers:
        print("skipped: neither identify nor oiiotool is installed")
        return 77
    with open(manifest, encoding="utf-8") as f:
        files = [line.split("\t")[0] for line in f.read().splitlines()[1:] if line.strip()]
    def one(name):
        path = os.path.join(corpus, name)
        done = run([targa, "--no-progress", "info", "--json", path])
        report = json.loads(done.stdout.decode("utf-8", "strict"))
        assert report["schemaVersion"] == 1, report["schemaVersion"]
        ours = report["files"][0]
        found, counted = [], {}
        if "header" in ours:
            if "oiiotool" in peers:
                peer = oiio_fields(path)
                if peer:
                    compare_oiio(ours, peer, found, counted)
            if "identify" in peers:
                peer = identify_fields(path)
                if peer:
                    compare_identify(ours, peer, found, counted)
        return ["%s: %s" % (name, p) for p in found], counted

    problems = []
    counts = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for found, counted in pool.map(one, files):
            problems += found
            for key, n in counted.items():
                counts[key] = counts.get(key, 0) + n
    for problem in problems:
        print(problem)
    print("compared with %s: %s" % (" and ".join(peers) or "no peer",
                                     ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
    print("%d differences" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
