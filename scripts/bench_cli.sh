#!/usr/bin/env bash
# The command's benchmarks, on real photographs (Debian's mate-backgrounds):
#  1. the PNG writer's row filter and zlib level (bench_png), photos and
#     graphics;
#  2. TGA to PNG batches, 1000 small files and 16 large ones: targa's batch
#     against one targa process per file (one after another, and as many at
#     once as there are cores), ImageMagick's mogrify and GNU parallel
#     running ImageMagick's convert, all writing PNG at zlib level 1 with the
#     up filter (ImageMagick's -quality 12) into an empty folder.
# Every job is run 3 times after a warm-up read of its inputs; the medians of
# wall time are printed as Markdown tables.
# Usage: scripts/bench_cli.sh [png] [batch]   (both when neither is named;
# TARGA_BENCH_REPS sets the repetitions)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
targa_install_packages "${TARGA_BUILD_PACKAGES[@]}" "${TARGA_BENCH_PACKAGES[@]}"
mkdir -p build
targa_build bench -DCMAKE_BUILD_TYPE=Release -DTARGA_BUILD_BENCH=ON -DTARGA_BUILD_TESTS=OFF >/dev/null
reps=${TARGA_BENCH_REPS:-3}
sections=" ${*:-png batch} "
cores=$(nproc)
targa=$PWD/build/bench/bin/targa
# ImageMagick itself, not whatever stands first on PATH under its name.
im_convert=/usr/bin/convert-im6.q16
im_mogrify=/usr/bin/mogrify-im6.q16
photos=/usr/share/backgrounds/mate
data=$PWD/build/bench-cli
mkdir -p "$data/photo" "$data/graphic" "$data/small" "$data/large"

echo "== inputs"
for f in "$photos"/nature/*.jpg "$photos"/abstract/Elephants_3840x2160.jpg; do
  out=$data/photo/$(basename "${f%.*}").png
  [ -f "$out" ] || $im_convert "$f" -type TrueColor -define png:color-type=2 "$out"
done
for f in "$photos"/abstract/*.png "$photos"/desktop/*.png; do
  out=$data/graphic/$(basename "${f%.*}").png
  [ -f "$out" ] || $im_convert "$f" -background white -flatten -type TrueColor \
    -define png:color-type=2 "$out"
done
# 1000 small files: 160 x 120 tiles of the photos, 24-bit RLE TGA.
if [ "$(ls "$data/small" | wc -l)" -ne 1000 ]; then
  rm -f "$data"/small/*
  n=0
  for f in "$data"/photo/*.png; do
    $im_convert "$f" -crop 160x120 +repage -compress RLE "$data/small/$(basename "${f%.*}")-%04d.tga"
  done
  ls "$data"/small/*.tga | tail -n +1001 | xargs -r rm -f
fi
# 16 large files: the photos at 5120 x 3200, 24-bit raw TGA (49 MB each).
if [ "$(ls "$data/large" | wc -l)" -ne 16 ]; then
  rm -f "$data"/large/*
  i=0
  for f in "$data"/photo/*.png "$data"/photo/*.png; do
    [ $i -ge 16 ] && break
    $im_convert "$f" -resize '5120x3200!' -compress None "$data/large/large-$(printf %02d $i).tga"
    i=$((i + 1))
  done
fi

if [[ $sections == *" png "* ]]; then
  echo "== PNG filter and level"
  args=()
  for f in "$data"/photo/*.png; do args+=("photo=$f"); done
  for f in "$data"/graphic/*.png; do args+=("graphic=$f"); done
  build/bench/bin/bench_png --repetitions "$reps" --levels 1,2,3,6 "${args[@]}"
fi
[[ $sections == *" batch "* ]] || exit 0

# median of the wall seconds of running "$@" REPS times, each into an empty
# folder $out
median() {
  local times=() t start
  for _ in $(seq "$reps"); do
    rm -rf "$out" && mkdir -p "$out"
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    times+=("$t")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((reps + 1) / 2))p"
}

for set in small large; do
  files=("$data/$set"/*.tga)
  cat "${files[@]}" >/dev/null  # in the page cache for everyone
  out=$data/out-$set
  echo "== $set: ${#files[@]} files, $(du -sh "$data/$set" | cut -f1)"
  batch=$(median "$targa" -q convert "${files[@]}" --to png -o "$out" -j "$cores")
  bytes=$(du -sb "$out" | cut -f1)
  one=$(median bash -c 'for f; do "$0" -q convert "$f" "'"$out"'/$(basename "${f%.*}").png"; done' \
    "$targa" "${files[@]}")
  many=$(median parallel -j "$cores" "$targa" -q convert {} "$out/{/.}.png" ::: "${files[@]}")
  mogrify=$(median "$im_mogrify" -path "$out" -format png -quality 12 "${files[@]}")
  imbytes=$(du -sb "$out" | cut -f1)
  pconvert=$(median parallel -j "$cores" "$im_convert" {} -quality 12 "$out/{/.}.png" ::: "${files[@]}")
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$set" "$batch" "$one" "$many" "$mogrify" \
    "$pconvert" "$bytes" "$imbytes"
  awk -v b="$batch" -v o="$one" -v m="$many" -v g="$mogrify" -v p="$pconvert" \
    'BEGIN { printf "ratios to the batch: one by one %.1f, one process per file on %d cores %.1f, mogrify %.1f, parallel convert %.1f\n", o / b, '"$cores"', m / b, g / b, p / b }'
  /usr/bin/time -f "batch peak memory: %M kB" "$targa" -q convert "${files[@]}" --to png -o "$out" \
    -j "$cores" 2>&1 >/dev/null | tail -1
done
