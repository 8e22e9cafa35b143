#!/usr/bin/env python3
"""The Windows targa.exe, run under Wine, against the Linux targa for what
they report: `info`, `info --json`, `check` and `check --json` must end with
the same exit code and print the same text (line ends aside) for the
project's sample, every file of ../shared/corpus when it is there, a
directory and a missing file; and for several files at once, `--strict`,
`--ignore`, and the sample as standard input (`-`).

usage: compare_reports.py WINDOWS_TARGA_EXE LINUX_TARGA SOURCE_DIR"""
import concurrent.futures
import os
import subprocess
import sys

from compare_cli import corpus_files


def run(command, stdin=None):
    with open(stdin or os.devnull, "rb") as source:
        done = subprocess.run(command, stdin=source, capture_output=True, timeout=300)
    return done.returncode, done.stdout.replace(b"\r\n", b"\n")


def compare(windows, linux, arguments, stdin=None):
    win_code, win_out = run(["wine", windows, "--no-progress"] + arguments, stdin)
    lin_code, lin_out = run([linux, "--no-progress"] + arguments, stdin)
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
        runs += [(["info", path], None), (["info", "--json", path], None), (["check", path], None),
                 (["check", "--json", path], None)]
    several = inputs[:3] + inputs[3:6]
    sample = inputs[0]
    runs += [(["info"] + several, None), (["info", "--json"] + several, None),
             (["check"] + several, None), (["check", "--json", "--strict"] + several, None),
             (["check", "--strict", "--ignore", "attribute-bits,unaccounted-bytes"] + several, None),
             (["info", "-"], sample), (["info", "--json", "-", sample], sample),
             (["check", "-"], sample), (["check", "--json", "-"], sample)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        problems = [p for p in pool.map(lambda r: compare(windows, linux, *r), runs) if p]
    # A report that cannot be written, standard output closed: said, exit 1.
    for command in (["info", sample], ["check", sample]):
        for name, program in (("windows", ["wine", windows]), ("linux", [linux])):
            done = subprocess.run(program + ["--no-progress"] + command, stdin=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1),
                                  timeout=300)
            said = b"targa: standard output: Bad file descriptor" in done.stderr
            if done.returncode != 1 or not said:
                problems.append("%s with standard output closed: exit %d on %s: %s" % (
                    " ".join(command), done.returncode, name, done.stderr.decode("utf-8", "replace")))
        runs.append((command, None))
    for problem in problems:
        print(problem)
    print("%d reports compared, %d differ" % (len(runs), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
