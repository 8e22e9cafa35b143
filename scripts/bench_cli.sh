#!/usr/bin/env bash
# The command's benchmarks, on real photographs (Debian's mate-backgrounds):
#  png    the PNG writer's row filter and zlib level (bench_png), photos and
#         graphics;
#  batch  TGA to PNG batches, 1000 small files and 16 large ones: targa's
#         batch against one targa process per file (one after another, and
#         as many at once as there are cores), ImageMagick's mogrify and GNU
#         parallel running ImageMagick's convert, all writing PNG at zlib
#         level 1 with the up filter (ImageMagick's -quality 12) into an
#         empty folder;
#  big    one large picture on every core: an 8192 x 4096 RGBA photo (the
#         elephants scaled up, a soft vignette as its alpha; raw 32-bit TGA)
#         and an 8192 x 4096 RGB graphic (a desktop picture scaled up;
#         run-length 24-bit TGA), each to PNG at zlib level 1 with the up
#         filter: targa on 1, 2, 4, 8 and all cores (-j; -j 1 is libpng's own
#         writer) against ffmpeg, vips, Pillow and ImageMagick, each reading
#         the TGA file inside the timing; median wall time and peak memory
#         (GNU time), the PNG's size, and every output decoded by Pillow and
#         compared with the input's pixels;
#  read   the PNGs of the large pictures to run-length TGA (targa save), and
#         the reading alone: libpng as the command reads, libspng, and zlib's
#         inflate of the image data alone (bench_png --read).
# Every job is run REPS times after a warm-up read of its inputs; in big and
# read the programs take turns, round after round. Medians are printed as
# Markdown tables, with the ratios of the same run.
# Usage: scripts/bench_cli.sh [png] [batch] [big] [read]   (all when none is
# named; TARGA_BENCH_REPS sets the repetitions). On a machine of many cores,
# `taskset -c 0-7 scripts/bench_cli.sh big` measures on 8 of them: targa's
# "all cores" are the ones the process may use.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
targa_install_packages "${TARGA_BUILD_PACKAGES[@]}" "${TARGA_BENCH_PACKAGES[@]}"
mkdir -p build
targa_build bench -DCMAKE_BUILD_TYPE=Release -DTARGA_BUILD_BENCH=ON -DTARGA_BUILD_TESTS=OFF >/dev/null
reps=${TARGA_BENCH_REPS:-3}
sections=" ${*:-png batch big read} "
cores=$(nproc)
targa=$PWD/build/bench/bin/targa
# ImageMagick itself, not whatever stands first on PATH under its name.
im_convert=/usr/bin/convert-im6.q16
im_mogrify=/usr/bin/mogrify-im6.q16
photos=/usr/share/backgrounds/mate
data=$PWD/build/bench-cli
mkdir -p "$data/photo" "$data/graphic" "$data/small" "$data/large" "$data/big"
wanted() { [[ $sections == *" $1 "* ]]; }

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
if wanted batch && [ "$(ls "$data/small" | wc -l)" -ne 1000 ]; then
  rm -f "$data"/small/*
  n=0
  for f in "$data"/photo/*.png; do
    $im_convert "$f" -crop 160x120 +repage -compress RLE "$data/small/$(basename "${f%.*}")-%04d.tga"
  done
  ls "$data"/small/*.tga | tail -n +1001 | xargs -r rm -f
fi
# 16 large files: the photos at 5120 x 3200, 24-bit raw TGA (49 MB each).
if wanted batch && [ "$(ls "$data/large" | wc -l)" -ne 16 ]; then
  rm -f "$data"/large/*
  i=0
  for f in "$data"/photo/*.png "$data"/photo/*.png; do
    [ $i -ge 16 ] && break
    $im_convert "$f" -resize '5120x3200!' -compress None "$data/large/large-$(printf %02d $i).tga"
    i=$((i + 1))
  done
fi
# The two large pictures, 8192 x 4096.
big=$data/big
[ -f "$big/graphic-rgb.tga" ] || /usr/bin/python3 -c '
import sys
from PIL import Image, ImageDraw, ImageFilter
photos, out = sys.argv[1:3]
size = (8192, 4096)
im = Image.open(photos + "/abstract/Elephants_5640x3172.jpg").convert("RGB").resize(size, Image.LANCZOS)
mask = Image.new("L", (512, 256), 0)
ImageDraw.Draw(mask).ellipse((16, 8, 496, 248), fill=255)
mask = mask.filter(ImageFilter.GaussianBlur(40)).resize(size, Image.BILINEAR)
im.putalpha(mask.point(lambda v: 64 + v * 191 // 255))
# Top-down files: ImageMagick 6.9.11 (and vips, which reads TGA through it)
# turns bottom-up ones upside down.
im.save(out + "/photo-rgba.tga", orientation=1)
g = Image.open(photos + "/desktop/Ubuntu-Mate-Cold-no-logo.png").convert("RGB")
g.resize(size, Image.LANCZOS).save(out + "/graphic-rgb.tga", compression="tga_rle", orientation=1)
' "$photos" "$big"

if wanted png; then
  echo "== PNG filter and level"
  args=()
  for f in "$data"/photo/*.png; do args+=("photo=$f"); done
  for f in "$data"/graphic/*.png; do args+=("graphic=$f"); done
  build/bench/bin/bench_png --repetitions "$reps" --levels 1,2,3,6 "${args[@]}"
fi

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

if wanted batch; then
  for set in small large; do
    files=("$data/$set"/*.tga)
    cat "${files[@]}" >/dev/null  # in the page cache for everyone
    out=$data/out-$set
    echo "== $set: ${#files[@]} files, $(du -sh "$data/$set" | cut -f1)"
    batch=$(median "$targa" -q convert -y "${files[@]}" --to png -o "$out" -j "$cores")
    bytes=$(du -sb "$out" | cut -f1)
    one=$(median bash -c 'for f; do "$0" -q convert "$f" "'"$out"'/$(basename "${f%.*}").png"; done' \
      "$targa" "${files[@]}")
    many=$(median parallel -j "$cores" "$targa" -q convert -y {} "$out/{/.}.png" ::: "${files[@]}")
    mogrify=$(median "$im_mogrify" -path "$out" -format png -quality 12 "${files[@]}")
    imbytes=$(du -sb "$out" | cut -f1)
    pconvert=$(median parallel -j "$cores" "$im_convert" {} -quality 12 "$out/{/.}.png" ::: "${files[@]}")
    printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$set" "$batch" "$one" "$many" "$mogrify" \
      "$pconvert" "$bytes" "$imbytes"
    awk -v b="$batch" -v o="$one" -v m="$many" -v g="$mogrify" -v p="$pconvert" \
      'BEGIN { printf "ratios to the batch: one by one %.1f, one process per file on %d cores %.1f, mogrify %.1f, parallel convert %.1f\n", o / b, '"$cores"', m / b, g / b, p / b }'
    /usr/bin/time -f "batch peak memory: %M kB" "$targa" -q convert -y "${files[@]}" --to png -o "$out" \
      -j "$cores" 2>&1 >/dev/null | tail -1
  done
fi

# turns NAME... : runs the commands in the arrays cmd_NAME REPS times, one of
# each in turn, round after round, each after removing $out; sets wall_NAME
# and peak_NAME to the medians of the wall seconds and the peak kB.
turns() {
  local name
  for name; do : >"$data/times-$name"; done
  for _ in $(seq "$reps"); do
    for name; do
      local -n command="cmd_$name"
      rm -f "$out"
      /usr/bin/time -f "%e %M" -o "$data/time.txt" "${command[@]}" >/dev/null 2>"$data/err.txt" ||
        { echo "$name failed:" && cat "$data/err.txt"; }
      cat "$data/time.txt" >>"$data/times-$name"
    done
  done
  for name; do
    printf -v "wall_$name" '%s' "$(cut -d' ' -f1 "$data/times-$name" | sort -g | sed -n "$(((reps + 1) / 2))p")"
    printf -v "peak_$name" '%s' "$(cut -d' ' -f2 "$data/times-$name" | sort -g | sed -n "$(((reps + 1) / 2))p")"
  done
}

# "same" when Pillow decodes the PNG $1 to the pixels of the TGA $2.
same_pixels() {
  /usr/bin/python3 -c '
import sys
from PIL import Image
a, b = (Image.open(p) for p in sys.argv[1:3])
mode = "RGBA" if "A" in b.mode else "RGB"
print("same" if a.convert(mode).tobytes() == b.convert(mode).tobytes() else "DIFFERENT")
' "$1" "$2"
}

if wanted big; then
  for input in "$big/photo-rgba.tga" "$big/graphic-rgb.tga"; do
    kind=$(basename "${input%.tga}")
    pixfmt=rgb24
    [[ $kind == *rgba* ]] && pixfmt=rgba
    out=$data/big-out.png
    cat "$input" >/dev/null
    names=()
    for j in 1 2 4 8 "$cores"; do
      [[ " ${names[*]} " == *" targa_$j "* ]] && continue
      declare -a "cmd_targa_$j=($targa -q open -y $input $out -j $j)"
      names+=("targa_$j")
    done
    cmd_ffmpeg=(ffmpeg -v error -y -i "$input" -frames:v 1 -compression_level 1 -pred up
      -pix_fmt "$pixfmt" "$out")
    cmd_vips=(vips copy "$input" "$out[compression=1,filter=up]")
    cmd_pillow=(/usr/bin/python3 -c '
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2], compress_level=1)' "$input" "$out")
    # ImageMagick's default limits would put this picture's pixels on disk.
    cmd_imagemagick=("$im_convert" -limit memory 4GiB -limit map 8GiB "$input" -quality 12 "$out")
    peers=(ffmpeg vips pillow imagemagick)
    turns "${names[@]}" "${peers[@]}"
    echo "== $kind: $(du -h "$input" | cut -f1), to PNG at zlib level 1, $cores cores usable"
    echo "| program | threads | wall (s) | peak memory (MiB) | PNG (MB) | pixels |"
    echo "|---|---|---|---|---|---|"
    best=""
    for name in "${names[@]}" "${peers[@]}"; do
      rm -f "$out"
      command="cmd_$name[@]"
      "${!command}" >/dev/null 2>&1
      wall="wall_$name"
      peak="peak_$name"
      threads=1
      [[ $name == targa_* ]] && threads=${name#targa_}
      printf '| %s | %s | %s | %.0f | %.2f | %s |\n' "${name%_*}" "$threads" "${!wall}" \
        "$(awk -v k="${!peak}" 'BEGIN { print k / 1024 }')" \
        "$(awk -v b="$(stat -c %s "$out")" 'BEGIN { print b / 1e6 }')" "$(same_pixels "$out" "$input")"
      if [[ $name != targa_* ]] &&
        { [ -z "$best" ] || awk -v a="${!wall}" -v b="$best" 'BEGIN { exit !(a < b) }'; }; then
        best=${!wall}
        fastest=$name
      fi
    done
    all="wall_targa_$cores"
    awk -v one="$wall_targa_1" -v eight="$wall_targa_8" -v all="${!all}" -v peer="$best" \
      -v name="$fastest" -v cores="$cores" 'BEGIN {
        printf "ratios: -j 1 / -j 8 %.2f, -j 1 / -j %d %.2f, fastest peer (%s) / -j 8 %.2f\n",
          one / eight, cores, one / all, name, peer / eight }'
  done
fi

if wanted read; then
  echo "== PNG to run-length TGA, 8192 x 4096"
  pngs=()
  for input in "$big/photo-rgba.tga" "$big/graphic-rgb.tga"; do
    png=$data/$(basename "${input%.tga}").png
    [ -f "$png" ] || "$targa" -q open "$input" "$png"
    pngs+=("$png")
    cat "$png" >/dev/null
    out=$data/big-out.tga
    cmd_save=("$targa" -q save -y "$png" "$out" --rle)
    turns save
    echo "targa save $(basename "$png") --rle: $wall_save s, peak $((peak_save / 1024)) MiB"
  done
  build/bench/bin/bench_png --read --repetitions "$reps" "${pngs[@]}"
fi
