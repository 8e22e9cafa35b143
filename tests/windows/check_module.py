#!/usr/bin/env python3
"""Checks the Windows module as a host would see it: a PE32 image with exactly
the two plain-named exports, imports by name from PLUGIN.dll and the system
only, and the four declaration resources in English (United States), code page
1252, whose bytes are those the Linux module carries (the .bin files the
resource script was made from), and carried once: only as resources.

usage: check_module.py Targa.dll RESOURCE_DIRECTORY"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from pe import Image  # noqa: E402


def main():
    module, resource_dir = sys.argv[1], sys.argv[2]
    raw = open(module, "rb").read()
    image = Image(raw)
    problems = []
    if image.magic != 0x10B or image.machine != 0x14C:
        problems.append("not a PE32 i386 image")
    if image.exports() != ["ENTRYPOINT1", "TargaProc"]:
        problems.append("exports are %s" % image.exports())
    imports = image.imports()
    if sorted(imports) != ["GDI32.DLL", "KERNEL32.DLL", "PLUGIN.DLL", "USER32.DLL"]:
        problems.append("imports from %s" % sorted(imports))
    if any(name.startswith("#") for name in imports.get("PLUGIN.DLL", [])):
        problems.append("imports from PLUGIN.dll by ordinal")
    expected = {}
    for name in os.listdir(resource_dir):
        if name.endswith(".bin"):
            kind, ident = name[:-4].split("_")
            expected[(kind, int(ident))] = open(os.path.join(resource_dir, name), "rb").read()
    found = {}
    for kind, ident, language, codepage, data in image.resources():
        if language != 1033 or codepage != 1252:
            problems.append("%s %s: language %s, code page %s" % (kind, ident, language, codepage))
        found[(kind, ident)] = data
    if found != expected:
        problems.append("resources %s, expected %s" % (sorted(found), sorted(expected)))
    for (kind, ident), data in sorted(expected.items()):
        copies = raw.count(data)
        if copies != 1:
            problems.append("%s %d: its bytes are in the file %d times" % (kind, ident, copies))
    for problem in problems:
        print("%s: %s" % (module, problem))
    if not problems:
        print("%s: PE32, exports %s, imports from %s, resources %s" % (
            module, ", ".join(image.exports()), ", ".join(sorted(imports)),
            ", ".join("%s %d" % key for key in sorted(found))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
