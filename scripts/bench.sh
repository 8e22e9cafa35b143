#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them: opening every kind against
# stb_image, FFmpeg and memcpy, then instructions per decoded byte under
# callgrind for the 24-bit RLE photo case. Extra arguments go to the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
targa_install_packages "${TARGA_BUILD_PACKAGES[@]}" libbenchmark-dev libstb-dev libavcodec-dev valgrind
mkdir -p build
targa_build bench -DCMAKE_BUILD_TYPE=Release -DTARGA_BUILD_BENCH=ON -DTARGA_BUILD_TESTS=OFF >/dev/null
export TARGA_MODULE=$PWD/build/bench/bin/Targa.so
echo "cores: $(nproc)"
build/bench/bin/bench_read --benchmark_min_time=0.2 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_color=false "$@"

echo
echo "Instructions per decoded byte under callgrind (rgb24-rle-photo, 2048x1024):"
for impl in ours stb ffmpeg; do
  out=$(mktemp)
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
    build/bench/bin/bench_read --size 2048x1024 --callgrind rgb24-rle-photo --impl "$impl" \
    >"$out.log" 2>&1
  bytes=$(grep -o 'decoded-bytes [0-9]*' "$out.log" | awk '{print $2}')
  ir=$(grep -E '^totals:' "$out" | head -1 | awk '{print $2}')
  awk -v i="$impl" -v ir="$ir" -v b="$bytes" 'BEGIN { printf "  %-7s %.2f\n", i, ir / b }'
  rm -f "$out" "$out.log"
done
