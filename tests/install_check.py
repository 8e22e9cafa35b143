#!/usr/bin/env python3
"""The installed tree, as a user gets it from `cmake --install BUILD --prefix P`:
bin/targa with the module and its libraries in lib/targa/, found relative to
the program (RUNPATH and the module's lookup), the manual page and the bash
completion. The tree is installed, moved, and run where it now is; a tree
without its module says where it looked and how to name one.

usage: install_check.py CMAKE BUILD_FOLDER SAMPLE_TGA
"""
import os
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(command, env=None):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=300)


def runpath(path):
    done = run(["readelf", "-d", path])
    for line in done.stdout.decode().splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            return line.split("[", 1)[1].rstrip("]")
    return None


def main():
    cmake, build, sample = sys.argv[1:4]
    # The user's environment names no module: the tree finds its own.
    env = {k: v for k, v in os.environ.items() if k != "TARGA_MODULE"}
    with tempfile.TemporaryDirectory() as top:
        first = os.path.join(top, "first")
        done = run([cmake, "--install", build, "--prefix", first])
        if done.returncode != 0:
            fail("cmake --install: " + done.stderr.decode())
        moved = os.path.join(top, "elsewhere", "moved")
        os.makedirs(os.path.dirname(moved))
        shutil.move(first, moved)
        for part in ("bin/targa", "lib/targa/Targa.so", "lib/targa/libPLUGIN.so",
                     "lib/targa/libwin32.so", "share/man/man1/targa.1",
                     "share/bash-completion/completions/targa"):
            if not os.path.isfile(os.path.join(moved, part)):
                fail(part + " is not installed")
        targa = os.path.join(moved, "bin", "targa")
        module = os.path.join(moved, "lib", "targa", "Targa.so")
        # Nothing points back at the build: every lookup is relative.
        if runpath(targa) != "$ORIGIN/../lib/targa":
            fail("bin/targa's RUNPATH is %r" % runpath(targa))
        for lib in ("Targa.so", "libPLUGIN.so", "libwin32.so"):
            found = runpath(os.path.join(moved, "lib", "targa", lib))
            if found not in (None, "$ORIGIN"):
                fail("lib/targa/%s's RUNPATH is %r" % (lib, found))
        done = run([targa, "module"], env)
        if done.returncode != 0:
            fail("the moved tree's targa module: " + done.stderr.decode())
        if ("module:   Targa 1.0, " + module) not in done.stdout.decode():
            fail("the module is not the tree's own:\n" + done.stdout.decode())
        out = os.path.join(top, "out.png")
        done = run([targa, "--no-progress", "open", sample, out], env)
        if done.returncode != 0 or not os.path.isfile(out):
            fail("the moved tree's targa open: " + done.stderr.decode())
        # The completion installed is what the program says it is.
        done = run([targa, "--bash-completion"], env)
        with open(os.path.join(moved, "share/bash-completion/completions/targa"), "rb") as f:
            if f.read() != done.stdout:
                fail("the installed completion is not the program's")
        # The manual page reads without a warning.
        if shutil.which("man"):
            done = run(["man", "--warnings", "-l", os.path.join(moved, "share/man/man1/targa.1")],
                       dict(env, MANWIDTH="80"))
            if done.returncode != 0 or done.stderr.strip():
                fail("man -l: " + done.stderr.decode())
            if "targa - open, save and inspect" not in " ".join(done.stdout.decode().split()):
                fail("man -l shows no NAME line")
        else:
            print("note: man is not installed; the page is not rendered")
        # Without its module the program says where it looked, and how to
        # name one.
        os.remove(module)
        done = run([targa, "module"], env)
        said = done.stderr.decode()
        if done.returncode != 1:
            fail("without its module, exit %d" % done.returncode)
        for want in (os.path.join(moved, "bin", "Targa.so"), module, "--module", "TARGA_MODULE"):
            if want not in said:
                fail("without its module, %r is not said:\n%s" % (want, said))
    print("the installed tree works where it was moved")
    return 0


if __name__ == "__main__":
    sys.exit(main())
