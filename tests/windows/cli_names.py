#!/usr/bin/env python3
"""targa.exe as a Windows user runs it, under Wine, through cmd.exe: names in
several scripts (and a program folder, a module and a temporary folder named
so), wildcards, NUL and the other devices, names longer than MAX_PATH,
drive-relative names, a console, and a session without a display.

Wine takes its ANSI code page and the encoding of Unix names from the locale:
scripts/windows.sh runs the suite under C.UTF-8, which every Debian has, so
that the names below are the same on every machine; targa.exe itself must
not depend on that code page.

usage: cli_names.py TARGA_EXE SOURCE_DIR [LINUX_TARGA]"""
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile

NAMES = ["café", "ファイル", "Ελληνικά", "smile \U0001F600"]
problems = []


def check(ok, what):
    if not ok:
        problems.append(what)
    return ok


def windows_path(path):
    """The name Wine gives a Unix path: the root is drive Z."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Folder:
    def __init__(self, path, exe):
        self.path = path
        self.exe = exe

    def cmd(self, line, display=True, env=None):
        """Runs `line` in cmd.exe in this folder; exit code, stdout, stderr.
        The command and its arguments reach cmd.exe through a variable, since
        Wine would quote the line again as an argument; a redirection at the
        end (`> NUL`, `< in.tga`) stands on cmd.exe's own command line, since
        Wine's cmd.exe reads redirections before it expands variables."""
        redirection = []
        match = re.search(r" ([<>]) ?(\S+)$", line)
        if match:
            line, redirection = line[:match.start()], [match.group(1), match.group(2)]
        environment = dict(os.environ, **(env or {}))
        if not display:
            environment.pop("DISPLAY", None)
        environment["TARGA_CMD_LINE"] = line.replace("targa ", '"%s" ' % self.exe, 1)
        done = subprocess.run(["wine", "cmd", "/c", "%TARGA_CMD_LINE%"] + redirection,
                              cwd=self.path, env=environment, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300)
        text = [s.decode("utf-8", "replace").replace("\r\n", "\n")
                for s in (done.stdout, done.stderr)]
        return done.returncode, text[0], text[1]

    def console(self, arguments, display=True):
        """Runs targa.exe at a console (a pseudo-terminal, which Wine makes
        one of); exit code and what the console showed, escapes and the
        cursor moves that stand for spaces taken out."""
        environment = dict(os.environ)
        if not display:
            environment.pop("DISPLAY", None)
        master, slave = pty.openpty()
        process = subprocess.Popen(["wine", self.exe] + arguments, cwd=self.path, env=environment,
                                   stdin=slave, stdout=slave, stderr=slave, close_fds=True)
        os.close(slave)
        shown = b""
        while True:
            try:
                piece = os.read(master, 4096)
            except OSError:
                break
            if not piece:
                break
            shown += piece
        os.close(master)
        code = process.wait(timeout=300)
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).replace(b"\r", b"")
        return code, text.decode("utf-8", "replace")

    def file(self, *parts):
        return os.path.join(self.path, *parts)


def names_in_scripts(f, sample):
    for name in NAMES:
        shutil.copy(sample, f.file(name + ".tga"))
        code, out, err = f.cmd('targa open "%s.tga" "%s.png"' % (name, name))
        check(code == 0 and os.path.isfile(f.file(name + ".png")),
              "open %s.tga: exit %d, %s" % (name, code, err))
        code, out, err = f.cmd('targa check "%s.tga"' % name)
        check(code == 0 and out.startswith(name + ".tga: ok"),
              "check %s.tga prints %r %r" % (name, out, err))
        code, out, err = f.cmd('targa -v save "%s.png" "%s 2.tga" --rle' % (name, name))
        check(code == 0 and out.startswith(name + " 2.tga: RGB"),
              "save %s.png reports %r %r" % (name, out, err))
    # A batch of them, by a wildcard: every name written beside its input.
    code, out, err = f.cmd("targa convert *.tga --to png -o batch -y")
    written = sorted(os.listdir(f.file("batch"))) if os.path.isdir(f.file("batch")) else []
    expected = sorted(n + ".png" for n in NAMES) + sorted(n + " 2.png" for n in NAMES)
    check(code == 0 and sorted(written) == sorted(expected),
          "the batch of wide names wrote %r (exit %d, %s)" % (written, code, err))
    # A name that is no file is still named as typed.
    code, out, err = f.cmd('targa check "ないファイル.tga"')
    check(code == 1 and "ないファイル.tga: error: cannot open the file" in out,
          "a missing wide name: %r" % out)


def folders_with_such_names(f, sample, exe):
    """The program, the module and the temporary folder in folders named in
    other scripts."""
    program = f.file("プログラム café")
    os.makedirs(program)
    for name in ("targa.exe", "Targa.dll", "PLUGIN.dll"):
        shutil.copy(os.path.join(os.path.dirname(exe), name), program)
    shutil.copy(sample, f.file("in.tga"))
    moved = '"%s"' % windows_path(os.path.join(program, "targa.exe"))
    code, out, err = f.cmd(moved + " open in.tga moved.png")
    check(code == 0 and os.path.isfile(f.file("moved.png")),
          "targa.exe in a folder named in Japanese: exit %d, %s" % (code, err))
    module = windows_path(os.path.join(program, "Targa.dll"))
    code, out, err = f.cmd("targa module", env={"TARGA_MODULE": module})
    check(code == 0 and ("module:   Targa 1.0, " + module) in out,
          "TARGA_MODULE in such a folder: %r %r" % (out, err))
    # A TGA file from standard input is copied into the temporary folder.
    temp = f.file("Τemp ファイル")
    os.makedirs(temp)
    code, out, err = f.cmd("targa open - piped.png < in.tga",
                           env={"TMP": windows_path(temp), "TEMP": windows_path(temp)})
    check(code == 0 and os.path.isfile(f.file("piped.png")),
          "standard input through a temporary folder named in Greek: exit %d, %s" % (code, err))


def wildcards(f, sample):
    w = f.file("w")
    os.makedirs(os.path.join(w, "sub"))
    for name in ("b.tga", "A.tga", "c.TGA", "x.tgax", "h.tga", "sub/d.tga", "ファ.tga"):
        shutil.copy(sample, os.path.join(w, name))
    g = Folder(w, f.exe)
    g.cmd("attrib +h h.tga")
    code, out, err = g.cmd("targa check *.tga")
    files = [line.split(":")[0] for line in out.splitlines() if ": ok" in line]
    check(files == ["A.tga", "b.tga", "c.TGA", "ファ.tga"],
          "check *.tga: sorted, no x.tgax, no hidden file: %r" % files)
    code, out, err = g.cmd('targa check "*.tga"')
    check(code == 1 and "*.tga: error: cannot open the file" in out,
          "a quoted pattern is a name: %r" % out)
    code, out, err = g.cmd("targa check *.png")
    check(code == 1 and "*.png: error: cannot open the file" in out,
          "a pattern that matches nothing stays as given: %r" % out)
    code, out, err = g.cmd("targa check sub\\*.tga ?.tga")
    files = [line.split(":")[0] for line in out.splitlines() if ": ok" in line]
    check(files == ["sub\\d.tga", "A.tga", "b.tga", "c.TGA"], "sub\\*.tga ?.tga: %r" % files)
    code, out, err = g.cmd("targa check h.tga")
    check(code == 0, "a hidden file given whole is taken: %r" % out)
    code, out, err = g.cmd("targa -v open *.tga -o out\\sub2")
    check(code == 0 and sorted(os.listdir(os.path.join(w, "out", "sub2"))) ==
          ["A.png", "b.png", "c.png", "ファ.png"], "open *.tga -o out\\sub2: %s" % err)
    check("out\\sub2\\A.png:" in out and "/" not in out,
          "names joined with a backslash: %r" % out)


def devices(f, sample):
    shutil.copy(sample, f.file("d.tga"))
    for line in ("targa open d.tga - > NUL", "targa convert d.tga - --to tga > NUL",
                 "targa open d.tga NUL", "targa open d.tga nul.png", "targa save d.png NUL.tga -y"):
        if "save" in line:
            f.cmd("targa open d.tga d.png")
        code, out, err = f.cmd(line)
        check(code == 0, "%s: exit %d, %s" % (line, code, err))
    for line in ("targa open d.tga COM1", "targa open d.tga LPT1.png", "targa open d.tga PRN",
                 "targa open d.tga AUX.png", "targa open d.tga sub\\COM2.png"):
        code, out, err = f.cmd(line)
        check(code == 2 and "standard output" in err, "%s: exit %d, %s" % (line, code, err))
    # NUL by name as an input is a device, said as such.
    for line in ("targa open NUL n.png", "targa convert nul.tga n.png"):
        code, out, err = f.cmd(line)
        check(code == 1 and "it is a character device, not a file" in err and
              not os.path.exists(f.file("n.png")), "%s: exit %d, %s" % (line, code, err))
    left = [n for n in os.listdir(f.path) if n.lower().startswith(("nul", "com", "lpt", "prn", "aux"))]
    check(not left, "no file made for a device: %r" % left)


def long_names(f, sample):
    deep = f.path
    while len(windows_path(deep)) < 300:  # MAX_PATH is 260
        deep = os.path.join(deep, "a folder of a long name, ファイル")
    os.makedirs(deep)
    shutil.copy(sample, os.path.join(deep, "in.tga"))
    long_in = windows_path(os.path.join(deep, "in.tga"))
    code, out, err = f.cmd('targa open "%s" "%s"' % (long_in, long_in[:-3] + "png"))
    check(code == 0 and os.path.isfile(os.path.join(deep, "in.png")),
          "open past MAX_PATH: exit %d, %s" % (code, err))
    code, out, err = f.cmd('targa open "%s" -o "%s"' % (long_in, windows_path(deep) + "\\made\\here"))
    check(code == 0 and os.path.isfile(os.path.join(deep, "made", "here", "in.png")),
          "a batch into a new folder past MAX_PATH: exit %d, %s" % (code, err))
    code, out, err = f.cmd('targa check "%s"' % long_in)
    check(code == 0, "check past MAX_PATH: %r %r" % (out, err))


def drive_relative(f, sample):
    shutil.copy(sample, f.file("r.tga"))
    drive = windows_path(f.path)[:2]
    code, out, err = f.cmd("targa -v open r.tga %sr.png" % drive)
    check(code == 0 and os.path.isfile(f.file("r.png")) and out.startswith(drive + "r.png:"),
          "a drive-relative name: exit %d, %r %s" % (code, out, err))


def without_a_display(f, sample, linux):
    shutil.copy(sample, f.file("s.tga"))
    f.cmd("targa open s.tga s.png")
    code, out, err = f.cmd("targa about", display=False)
    check(code == 0 and "Targa" in out, "about without a display: exit %d, %r" % (code, out))
    if linux:
        expected = subprocess.run([linux, "about"], stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True).stdout
        check(out == expected, "about prints what the Linux command prints: %r" % out)
    code, out, err = f.cmd("targa save s.png x2.tga --dialog", display=False)
    check(code == 2 and "the options dialog cannot be shown here" in err and
          not os.path.exists(f.file("x2.tga")), "save --dialog without a display: %d %r" % (code, err))
    # At a console, save without flags would ask: without a display it takes
    # the defaults.
    code, shown = f.console(["-v", "save", "s.png", "x3.tga"], display=False)
    check(code == 0 and os.path.isfile(f.file("x3.tga")) and "x3.tga:RGB" in shown.replace(" ", ""),
          "save at a console without a display: exit %d, %r" % (code, shown))


def at_a_console(f, sample):
    shutil.copy(sample, f.file("café.tga"))
    code, shown = f.console(["check", "café.tga"])
    check(code == 0 and "café.tga:ok" in shown.replace(" ", ""),
          "a console shows the name whatever its code page: %r" % shown)
    code, shown = f.console(["open", "café.tga", "-"])
    check(code == 2 and "standardoutputisaterminal" in shown.replace(" ", ""),
          "a console as standard output is refused: %r" % shown)


def main():
    exe, source = sys.argv[1], sys.argv[2]
    linux = sys.argv[3] if len(sys.argv) > 3 else ""
    sample = os.path.join(source, "docs", "sample.tga")
    exe_path = windows_path(os.path.abspath(exe))
    passed = failed = 0
    for test in (names_in_scripts, folders_with_such_names, wildcards, devices, long_names,
                 drive_relative, without_a_display, at_a_console):
        with tempfile.TemporaryDirectory() as folder:
            f = Folder(folder, exe_path)
            before = len(problems)
            if test is folders_with_such_names:
                test(f, sample, os.path.abspath(exe))
            elif test is without_a_display:
                test(f, sample, linux)
            else:
                test(f, sample)
            good = len(problems) == before
            passed, failed = passed + good, failed + (not good)
            print("%s: %s" % (test.__name__, "ok" if good else "FAILED"))
    for problem in problems:
        print(problem)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
