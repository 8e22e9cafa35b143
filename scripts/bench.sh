#!/usr/bin/env bash
# Builds the benchmark (Release, 64-bit and 32-bit) and runs it: opening every
# kind, in the editor and the warm regime, ours against stb_image, FFmpeg and
# memcpy, on the module's own files and on the same pictures written by
# ImageMagick and Pillow (bottom-up and top-down; a real photograph and
# noise); raw 8-bit files against the floor of the interface; then saving;
# the same opens in the 32-bit build; then instructions per decoded byte
# under callgrind; then the peak memory of a batch of 200 files, three jobs
# in flight, against Pillow and ImageMagick doing the same. Every program's
# output is checked in every round; any difference fails the run. Each
# program of the timed comparisons runs on one core (taskset). Extra
# arguments go to both open runs (for instance --only rle-photo, --rounds 11,
# --regime warm); the 64-bit run also saves unless --no-save is given.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
targa_enable_i386
targa_install_packages "${TARGA_BUILD_PACKAGES[@]}" g++-multilib libstb-dev libavcodec-dev \
  libswscale-dev libavcodec-dev:i386 libswscale-dev:i386 valgrind imagemagick python3-pil \
  mate-backgrounds util-linux
mkdir -p build
targa_build bench -DCMAKE_BUILD_TYPE=Release -DTARGA_BUILD_BENCH=ON -DTARGA_BUILD_TESTS=OFF >/dev/null
# The 32-bit build finds Debian's i386 FFmpeg through its own pkg-config files.
PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig \
  targa_build bench32 -DCMAKE_BUILD_TYPE=Release -DTARGA_BUILD_BENCH=ON -DTARGA_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DTARGA_BUILD_CLI=OFF >/dev/null

# One core for every program: the last one this process may use.
core=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -1 | sed 's/.*-//')
pin=(taskset -c "$core")
echo "cores: $(nproc) ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)); every program on core $core"
echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled)"

# The files: the module's own (noise and flat, written by bench_read), and the
# world's (world_files.py: the photograph and the noise through ImageMagick,
# Pillow and the targa command). Written once into build/bench-data.
data=$PWD/build/bench-data
mkdir -p "$data"
manifest=$data/files.manifest
build/bench/bin/bench_read --write-files --dir "$data" >"$manifest.part"
/usr/bin/python3 bench/world_files.py "$data" "$PWD/build/bench/bin/targa" 8192x4096 >>"$manifest.part"
mv "$manifest.part" "$manifest"

echo
echo "== 64-bit build"
TARGA_MODULE=$PWD/build/bench/bin/Targa.so "${pin[@]}" build/bench/bin/bench_read --dir "$data" \
  --manifest "$manifest" "$@"

echo
echo "== 32-bit build (-m32, as the Windows module runs)"
TARGA_MODULE=$PWD/build/bench32/bin/Targa.so "${pin[@]}" build/bench32/bin/bench_read \
  --dir "$data" --manifest "$manifest" --no-save "$@"

echo
echo "Instructions per decoded byte under callgrind (2048x1024, one warm open: contexts,"
echo "the file's buffer and the picture in place before the count starts, for every program):"
echo "| case | ours | stb_image | FFmpeg |"
echo "|---|---|---|---|"
small=$data/small
mkdir -p "$small"
for c in rgb24-rle-noise-ours gray8-rle-noise-ours rgb16-raw-noise-ours indexed-raw-noise-ours; do
  row="| $c |"
  for impl in ours stb ffmpeg; do
    out=$(mktemp)
    TARGA_MODULE=$PWD/build/bench/bin/Targa.so "${pin[@]}" valgrind --tool=callgrind \
      --instr-atstart=no --callgrind-out-file="$out" build/bench/bin/bench_read --dir "$small" \
      --size 2048x1024 --callgrind "$c" --impl "$impl" >"$out.log" 2>&1
    bytes=$(grep -o 'decoded-bytes [0-9]*' "$out.log" | awk '{print $2}')
    ir=$(grep -E '^totals:' "$out" | head -1 | awk '{print $2}')
    row="$row $(awk -v ir="$ir" -v b="$bytes" 'BEGIN { printf "%.2f", ir / b }') |"
    rm -f "$out" "$out.log"
  done
  echo "$row"
done

echo
echo "== a batch's peak memory (64-bit targa, Pillow, ImageMagick)"
/usr/bin/python3 bench/batch_memory.py "$data" "$PWD/build/bench/bin/targa" 3
