#!/usr/bin/env python3
"""The include rule of the tree, and the layout library's freedom from any
run-time: everyone may include format/ and interface/; format/ includes only
itself and freestanding headers of the standard library; nothing outside
plugin/ (the tests, fuzzers and benchmarks of its internals aside) includes
plugin/; inspect/ (the command's reading of files) includes nothing of the
command (cli/), and the host nothing of either; the module (plugin/) and the
platform include nothing of the host, inspect/ or cli/. With a
built library, its objects call nothing but the compiler's memory routines
and libgcc's arithmetic.

usage: layering.py SOURCE_DIR [LIBTGAFORMAT.a NM]"""
import os
import re
import subprocess
import sys

FREESTANDING = {"cstddef", "cstdint", "climits", "cfloat", "limits", "type_traits",
                "initializer_list", "cstdarg", "bit", "concepts", "compare", "version",
                "ratio", "numbers", "utility"}
# What a compiler may call for copies and fills even in freestanding code (the
# module's Windows run-time gives memcpy, memmove and memset), libgcc's 64-bit
# arithmetic on 32-bit machines (the module links libgcc) and the linker's
# table of position-independent code.
ALLOWED_CALLS = {"memcpy", "memmove", "memset", "_GLOBAL_OFFSET_TABLE_"}
LIBGCC_ARITHMETIC = re.compile(r"^__(u?(div|mod)di3|udivmoddi4|divmoddi4|(ash|lsh)[lr]di3)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def sources(root, folder):
    for base, _, names in os.walk(os.path.join(root, folder)):
        for name in names:
            if name.endswith((".h", ".cpp", ".c")):
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    yield os.path.relpath(path, root), f.read()


def main():
    root = sys.argv[1]
    problems = []
    for path, text in sources(root, "format"):
        for kind, name in INCLUDE.findall(text):
            if kind == '"' and not name.startswith("format/"):
                problems.append(f"{path} includes \"{name}\", outside format/")
            if kind == "<" and name not in FREESTANDING:
                problems.append(f"{path} includes <{name}>, not a freestanding header")
    for folder in ("format", "interface", "host", "platform", "inspect", "cli"):
        for path, text in sources(root, folder):
            for kind, name in INCLUDE.findall(text):
                if name.startswith("plugin/"):
                    problems.append(f"{path} includes \"{name}\"")
    # The command's reading of files (inspect/) lies beneath the command
    # (cli/), and the host beneath both; the module reaches none of the three
    # (only the contract, the utility library and the window calls), and the
    # platform lies beneath the host.
    for folder, above in (("inspect", ("cli/",)), ("host", ("cli/", "inspect/")),
                          ("platform", ("cli/", "inspect/", "host/")),
                          ("plugin", ("cli/", "inspect/", "host/"))):
        for path, text in sources(root, folder):
            for kind, name in INCLUDE.findall(text):
                if name.startswith(above):
                    problems.append(f"{path} includes \"{name}\", which lies above it")
    for path, text in sources(root, "interface"):
        for kind, name in INCLUDE.findall(text):
            if kind == '"' and not name.startswith("interface/"):
                problems.append(f"{path} includes \"{name}\", outside interface/")
    if len(sys.argv) == 4:
        library, nm = sys.argv[2], sys.argv[3]
        def symbols(*flags):
            out = subprocess.run([nm, *flags, "--format=just-symbols", library], check=True,
                                 capture_output=True, text=True).stdout
            return {line.strip() for line in out.splitlines() if line.strip() and ":" not in line}

        # What its objects call and none of them defines.
        calls = symbols("--undefined-only") - symbols("--defined-only")
        for name in sorted(calls - ALLOWED_CALLS):
            if LIBGCC_ARITHMETIC.match(name):
                continue
            problems.append(f"{os.path.basename(library)} calls {name}")
    for p in problems:
        print(p)
    print(f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
