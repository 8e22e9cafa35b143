#!/usr/bin/env bash
# The peak memory of batches of pictures larger than their memory budget:
# run-length files of a few MiB that each open as a large RGBA picture, opened
# as a batch with and without an address-space limit. Prints each run's
# files written, exit code and peak resident set (from /usr/bin/time -v).
# Not a timed test: the figures are memory, measured.
#
#   bash scripts/bench_memory.sh [TARGA] [SIDE] [FILES]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
targa=${1:-$here/build/release/bin/targa}
side=${2:-8192}
files=${3:-8}
command -v /usr/bin/time >/dev/null || apt-get install -y time >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$side" "$files" <<'PY'
import struct, sys
work, side, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
header = struct.pack('<BBBHHBHHHHBB', 0, 0, 10, 0, 0, 0, 0, 0, side, side, 32, 8)
rows = bytes([0xFF, 40, 80, 120, 255]) * (side // 128) * side
for i in range(files):
    with open(f'{work}/p{i}.tga', 'wb') as f:
        f.write(header + rows)
PY
picture=$((side * side * 4 / 1048576))
echo "$files files of ${side} x ${side} RGBA: each a ${picture} MiB picture, $((files * picture)) MiB in all"

run() {
  local label=$1 limit=$2 jobs=$3
  rm -rf "$work/out"
  local report
  report=$( (if [ "$limit" != none ]; then ulimit -v "$limit"; fi
             /usr/bin/time -v "$targa" --no-progress open -y "$work"/p*.tga -o "$work/out" -j "$jobs") 2>&1 || true)
  local written peak code
  written=$(ls "$work/out" 2>/dev/null | wc -l)
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' <<<"$report")
  code=$(sed -n 's/.*Exit status: //p' <<<"$report")
  [ -n "$(grep -o 'terminated by signal [0-9]*' <<<"$report")" ] && code=$(grep -o 'signal [0-9]*' <<<"$report")
  printf '%-34s -j %-3s written %3s of %s  exit %-9s peak RSS %6s MiB\n' "$label" "$jobs" "$written" \
    "$files" "$code" "$((peak / 1024))"
}

run "no limit" none "$files"
run "ulimit -v 1500000" 1500000 "$files"
run "ulimit -v 1500000" 1500000 1
