#!/usr/bin/env bash
# The peak memory (maximum resident set) of `targa info` and `targa check` on
# pictures of 1 GiB and 412 MiB, against the command's own on a file of 48
# bytes: info opens the file whole through the module into a host that keeps
# no picture, and both walk the image data in pieces, so what they take
# does not grow with the picture. The module itself reads run-length data
# into one buffer as large as the file's image-data area, which info's
# figure for a run-length file includes.
#  - a raw file of 16384 x 16384 pixels of 32 bits (1 GiB);
#  - a run-length file of 10 MiB that opens as the same 1 GiB picture;
#  - a raw file of 12000 x 12000 pixels of 24 bits (412 MiB, 432 MB).
# Every run is made 3 times (TARGA_BENCH_REPS); the medians are printed as a
# Markdown table, in MiB. TARGA_BENCH_BEFORE=PATH adds a column for another
# targa (an earlier build) running info on the same files.
# Usage: scripts/bench_info.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
targa_install_packages "${TARGA_BUILD_PACKAGES[@]}" time python3
mkdir -p build
targa_build info-bench -DCMAKE_BUILD_TYPE=Release -DTARGA_BUILD_TESTS=OFF >/dev/null
targa=$PWD/build/info-bench/bin/targa
reps=${TARGA_BENCH_REPS:-3}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

python3 - "$data" <<'EOF'
import struct, sys
folder = sys.argv[1]

def header(image_type, width, height, depth, descriptor):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, width, height, depth,
                       descriptor)

with open(folder + "/small.tga", "wb") as f:
    f.write(header(2, 4, 2, 24, 0) + bytes(range(24)))
with open(folder + "/rle-1gib.tga", "wb") as f:
    f.write(header(10, 16384, 16384, 32, 8))
    row = bytes([0xFF, 10, 20, 30, 255]) * 128
    for _ in range(16384):
        f.write(row)
with open(folder + "/raw-1gib.tga", "wb") as f:
    f.write(header(2, 16384, 16384, 32, 8))
    row = bytes(i % 251 for i in range(16384 * 4))
    for _ in range(16384):
        f.write(row)
with open(folder + "/raw-12000.tga", "wb") as f:
    f.write(header(2, 12000, 12000, 24, 0))
    row = bytes(i % 251 for i in range(12000 * 3))
    for _ in range(12000):
        f.write(row)
EOF

# The median of the runs' maximum resident set sizes, in KiB.
peak() {
  local runs=()
  for _ in $(seq "$reps"); do
    /usr/bin/time -f %M -o "$data/time" "$@" >/dev/null 2>&1 || true
    runs+=("$(tail -1 "$data/time")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n "$(((reps + 1) / 2))p"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

before=${TARGA_BENCH_BEFORE:-}
head="| file | picture | info | above info of 42 bytes | check | above check of 42 bytes |"
rule="|---|---|---|---|---|---|"
if [ -n "$before" ]; then
  head="$head info, $(basename "$before") before |"
  rule="$rule---|"
fi
echo "$head"
echo "$rule"
for f in small raw-1gib rle-1gib raw-12000; do
  case $f in
    small) picture="4 x 2, 24 bits, raw" ;;
    raw-1gib) picture="16384 x 16384, 32 bits, raw (1024 MiB)" ;;
    rle-1gib) picture="16384 x 16384, 32 bits, run-length (1024 MiB)" ;;
    raw-12000) picture="12000 x 12000, 24 bits, raw (412 MiB)" ;;
  esac
  info=$(peak "$targa" --no-progress info "$data/$f.tga")
  check=$(peak "$targa" --no-progress check "$data/$f.tga")
  # The file of 42 bytes is the command's own.
  if [ "$f" = small ]; then
    own_info=$info
    own_check=$check
  fi
  size=$(stat -c %s "$data/$f.tga")
  [ "$size" -lt 1048576 ] && size="$size bytes" || size="$(mib $((size / 1024))) MiB"
  line="| $f.tga ($size) | $picture | $(mib "$info") |"
  line="$line $(mib $((info - own_info))) | $(mib "$check") | $(mib $((check - own_check))) |"
  [ -n "$before" ] && line="$line $(mib "$(peak "$before" --no-progress info "$data/$f.tga")") |"
  echo "$line"
done
