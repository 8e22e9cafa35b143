#!/usr/bin/env bash
# Builds the benchmark (Release, 64-bit and 32-bit) and runs it: opening every
# kind in the editor and the warm regime, ours against stb_image, FFmpeg and
# memcpy, then saving; the same opens in the 32-bit build; then instructions
# per decoded byte under callgrind. Extra arguments go to the 64-bit run
# (for instance --only rle-photo, --rounds 11, --no-save).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
targa_enable_i386
targa_install_packages "${TARGA_BUILD_PACKAGES[@]}" g++-multilib libstb-dev libavcodec-dev \
  libswscale-dev libavcodec-dev:i386 libswscale-dev:i386 valgrind
mkdir -p build
targa_build bench -DCMAKE_BUILD_TYPE=Release -DTARGA_BUILD_BENCH=ON -DTARGA_BUILD_TESTS=OFF >/dev/null
# The 32-bit build finds Debian's i386 FFmpeg through its own pkg-config files.
PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig \
  targa_build bench32 -DCMAKE_BUILD_TYPE=Release -DTARGA_BUILD_BENCH=ON -DTARGA_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DTARGA_BUILD_CLI=OFF >/dev/null
echo "cores: $(nproc) ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs))"
echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled)"

echo
echo "== 64-bit build"
TARGA_MODULE=$PWD/build/bench/bin/Targa.so build/bench/bin/bench_read "$@"

echo
echo "== 32-bit build (-m32, as the Windows module runs)"
TARGA_MODULE=$PWD/build/bench32/bin/Targa.so build/bench32/bin/bench_read --no-save

echo
echo "Instructions per decoded byte under callgrind (2048x1024, one warm open: contexts,"
echo "the file's buffer and the picture in place before the count starts, for every program):"
echo "| case | ours | stb_image | FFmpeg |"
echo "|---|---|---|---|"
for c in rgb24-rle-photo gray8-rle-photo rgb16-raw-photo indexed-raw-photo; do
  row="| $c |"
  for impl in ours stb ffmpeg; do
    out=$(mktemp)
    TARGA_MODULE=$PWD/build/bench/bin/Targa.so valgrind --tool=callgrind --instr-atstart=no \
      --callgrind-out-file="$out" build/bench/bin/bench_read --size 2048x1024 --callgrind "$c" \
      --impl "$impl" >"$out.log" 2>&1
    bytes=$(grep -o 'decoded-bytes [0-9]*' "$out.log" | awk '{print $2}')
    ir=$(grep -E '^totals:' "$out" | head -1 | awk '{print $2}')
    row="$row $(awk -v ir="$ir" -v b="$bytes" 'BEGIN { printf "%.2f", ir / b }') |"
    rm -f "$out" "$out.log"
  done
  echo "$row"
done
