#!/usr/bin/env python3
"""The Windows targa.exe, run under Wine, against the Linux targa for what
they report: `info`, `info --json`, `check` and `check --json` must end with
the same exit code and print the same text (line ends aside) for the
project's sample, every file of ../shared/corpus when it is there, a
directory and a missing file.

usage: compare_reports.py WINDOWS_TARGA_EXE LINUX_TARGA SOURCE_DIR"""
import concurrent.futures
import os
import subprocess
import sys

from compare_cli import corpus_files


def run(command):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return done.returncode, done.stdout.replace(b"\r\n", b"\n")


def compare(windows, linux, arguments):
    win_code, win_out = run(["wine", windows, "--no-progress"] + arguments)
    lin_code, lin_out = run([linux, "--no-progress"] + arguments)
    if win_code != lin_code:
        return "%s: exit %d on Windows, %d on Linux" % (" ".join(arguments), win_code, lin_code)
    if win_out != lin_out:
        win_lines = win_out.decode("utf-8", "replace").splitlines()
        lin_lines = lin_out.decode("utf-8", "replace").splitlines()
        for w, l in zip(win_lines + [""] * len(lin_lines), lin_lines + [""] * len(win_lines)):
            if w != l:
                return "%s: the output differs\n  windows: %s\n  linux:   %s" % (
                    " ".join(arguments), w, l)
    return None


def main():
    windows, linux, source = sys.argv[1:4]
    inputs = [os.path.join(source, "docs", "sample.tga"), os.path.join(source, "docs"),
              os.path.join(source, "docs", "no-such-file.tga")]
    inputs += corpus_files(source)
    runs = []
    for path in inputs:
        runs += [["info", path], ["info", "--json", path], ["check", path],
                 ["check", "--json", path]]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        problems = [p for p in pool.map(lambda a: compare(windows, linux, a), runs) if p]
    for problem in problems:
        print(problem)
    print("%d reports compared, %d differ" % (len(runs), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
