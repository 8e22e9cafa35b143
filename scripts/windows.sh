#!/usr/bin/env bash
# The Windows build and its tests: cross-compiles Targa.dll, PLUGIN.dll,
# tgahost and targa.exe for 32-bit Windows with mingw-w64, then runs the
# Windows test suite under Wine, in a fresh Wine prefix, with an Xvfb display
# for the real dialogs. With a Linux build at build/release, targa.exe is also
# compared with the Linux targa file by file.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
targa_enable_i386
targa_install_packages "${TARGA_BUILD_PACKAGES[@]}" "${TARGA_WINDOWS_PACKAGES[@]}"
mkdir -p build
libpng=$(targa_libpng_source)
linux_targa=""
[ -x build/release/bin/targa ] && linux_targa=$PWD/build/release/bin/targa
echo "== windows build"
targa_build win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DTARGA_LIBPNG_SOURCE="$libpng" \
  -DTARGA_LINUX_TARGA="$linux_targa"

# A quiet, fresh prefix of its own; dialogs get a caption without a window
# manager, and close without delay, when Wine manages no windows. Wine takes
# its ANSI code page and the encoding of Unix file names from the locale:
# C.UTF-8, which every Debian has, makes them the same on every machine (code
# page 1252, names in UTF-8), whatever the caller's locale.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
unset LANGUAGE
export WINEPREFIX=$PWD/build/wine-prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
rm -rf "$WINEPREFIX"
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=:$display
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap stop_wine EXIT
echo "== windows prefix"
wineboot -i </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
wineserver -w
# One persistent server for the whole run, and Wine's own service processes,
# started here outside the tests: processes started by a test would inherit
# its output pipes and keep CTest waiting for their end.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

echo "== windows tests"
status=0
ctest --test-dir build/win -j "$(targa_jobs)" --output-on-failure --timeout 600 || status=1
[ -f build/win/options-dialog.png ] && echo "The options dialog, as Windows draws it: build/win/options-dialog.png"
exit $status
