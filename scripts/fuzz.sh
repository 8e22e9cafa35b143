#!/usr/bin/env bash
# Builds the fuzzers with clang (ASan + UBSan + libFuzzer), writes their seed
# corpora, and runs each for the given number of seconds (default 40). The
# files that once broke a fuzzer (tests/regressions/FUZZER/) run first; what
# a fuzzer finds (a crash, a timeout, too much memory, a leak) is kept there,
# to be committed with its fix, and the replay tests fail until it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
seconds=${1:-40}
targa_install_packages clang libclang-rt-14-dev
mkdir -p build
CC=clang CXX=clang++ targa_build fuzz -DTARGA_FUZZ=ON -DTARGA_BUILD_CLI=OFF -DTARGA_BUILD_TESTS=OFF
out=build/fuzz/run
rm -rf "$out"
mkdir -p "$out/crashes"
for t in read codec dialog inspect png; do mkdir -p "$out/seeds-$t" "$out/work-$t"; done
build/fuzz/bin/make_seeds "$out/seeds-read" "$out/seeds-codec" "$out/seeds-dialog"
if [ -d ../shared/corpus ]; then
  # The peer corpus as further seeds, behind the two host-setting bytes.
  i=0
  while IFS= read -r -d '' f; do
    { printf '\x80\x00'; head -c 65536 "$f"; } >"$out/seeds-read/corpus$i.tga"
    # And behind the three bytes that choose the codec fuzzer's rows.
    { printf '\x02\x0d\x00'; head -c 65536 "$f"; } >"$out/seeds-codec/corpus$i"
    i=$((i + 1))
  done < <(find ../shared/corpus -name '*.tga*' -size -4M -print0)
fi
# The command's reading of files takes the same files as the read path.
cp "$out"/seeds-read/* "$out/seeds-inspect/"
# The command's reading of PNG files: small PNGs of every kind, and the
# corpus's PNG files.
/usr/bin/python3 fuzz/png_seeds.py "$out/seeds-png"
if [ -d ../shared/corpus ]; then
  find ../shared/corpus -name '*.png' -size -1M -exec cp -t "$out/seeds-png" {} + 2>/dev/null || true
fi
export TARGA_MODULE=$PWD/build/fuzz/bin/Targa.so
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
status=0
found=()
for target in read codec dialog inspect png; do
  echo "fuzz_$target: $seconds s"
  kept=tests/regressions/$target
  seeds=("$out/seeds-$target")
  [ -d "$kept" ] && seeds+=("$kept")
  failed=0
  build/fuzz/bin/fuzz_$target -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
    -max_len=300000 -print_final_stats=1 -artifact_prefix="$out/crashes/$target-" \
    "$out/work-$target" "${seeds[@]}" >"$out/$target.log" 2>&1 || failed=1
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$out/$target.log" || true
  # Slow inputs are noted by libFuzzer but are no failure.
  for artifact in "$out/crashes/$target"-*; do
    [ -e "$artifact" ] || continue
    kind=${artifact#"$out/crashes/$target-"}
    case $kind in slow-unit-*) continue ;; esac
    mkdir -p "$kept"
    cp "$artifact" "$kept/$kind"
    found+=("$kept/$kind")
  done
  if [ $failed -ne 0 ]; then
    status=1
    tail -40 "$out/$target.log"
    echo "fuzz_$target found a problem; its log is $out/$target.log" >&2
  fi
done
if [ ${#found[@]} -ne 0 ]; then
  echo "The fuzzers found ${#found[@]} input(s) that break the code, kept as regressions:" >&2
  printf '  %s\n' "${found[@]}" >&2
  echo "Fix what they break, then commit them with the fix: the tests replay every file" >&2
  echo "in tests/regressions/ and fail until it is fixed (replay one with" >&2
  echo "build/sanitize/bin/replay_FUZZER FILE)." >&2
fi
exit $status
