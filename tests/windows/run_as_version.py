#!/usr/bin/env python3
"""Runs a Windows test program under Wine with Wine reporting another Windows
version to it (a per-program setting in the prefix, removed afterwards), and
tells the program which version it should see.

usage: run_as_version.py VERSION PROGRAM [ARGUMENTS...]   (VERSION: win95, nt351, ...)"""
import os
import subprocess
import sys


def main():
    version, program, arguments = sys.argv[1], sys.argv[2], sys.argv[3:]
    key = "HKCU\\Software\\Wine\\AppDefaults\\" + os.path.basename(program)
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL}
    subprocess.run(["wine", "reg", "add", key, "/v", "Version", "/d", version, "/f"],
                   check=True, **quiet)
    try:
        # Wine has a CTL3D32.DLL of its own; the test's stand-in must win.
        overrides = os.environ.get("WINEDLLOVERRIDES", "")
        environment = dict(os.environ, TARGA_EXPECT_VERSION=version,
                           WINEDLLOVERRIDES=(overrides + ";" if overrides else "") + "ctl3d32=n")
        done = subprocess.run(["wine", program] + arguments, env=environment,
                              stdin=subprocess.DEVNULL, cwd=os.path.dirname(program),
                              timeout=300)
        return done.returncode
    finally:
        subprocess.run(["wine", "reg", "delete", key, "/f"], **quiet)


if __name__ == "__main__":
    sys.exit(main())
