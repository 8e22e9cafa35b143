#!/usr/bin/env bash
# The command's benchmarks, on real photographs (Debian's mate-backgrounds):
#  png    the PNG writer's deflaters (bench_png --deflaters): the up filter
#         through zlib at levels 1, 3 and 6 and through ISA-L at each of its
#         levels 0 to 3, sizes beside times, photos and graphics;
#  filters  the row filters at zlib's levels 1, 2, 3 and 6 (bench_png);
#  batch  TGA to PNG batches, 1000 small files and 16 large ones: targa's
#         batch against one targa process per file (one after another, and
#         as many at once as there are cores), ImageMagick's mogrify and GNU
#         parallel running ImageMagick's convert, all writing PNG at zlib
#         level 1 with the up filter (ImageMagick's -quality 12) into an
#         empty folder;
#  big    one large picture on one core and on four: an 8192 x 4096 RGBA
#         photo (the elephants scaled up, a soft vignette as its alpha; raw
#         32-bit TGA) and an 8192 x 4096 RGB graphic (a desktop picture
#         scaled up; run-length 24-bit TGA), each to PNG at level 1 with the
#         up filter: targa against ffmpeg, vips, Pillow and ImageMagick, each
#         reading the TGA file inside the timing, all pinned (taskset) to the
#         same core or the same four cores; median wall time and peak memory
#         (GNU time), the PNG's size, and every output decoded by Pillow and
#         compared with the input's pixels;
#  read   PNG to run-length TGA on one core: the PNGs of the large pictures
#         as targa, Pillow and ffmpeg write them, each saved by targa save,
#         Pillow and ffmpeg, every output compared with the PNG's pixels;
#         then the reading alone (bench_png --read);
#  textures  400 mixed textures (bench/textures.py: 64 to 1024 pixels a
#         side, RGB, RGBA and gray, raw and run-length) to PNG on four cores:
#         targa's batch (-j 4) against a pool of four Pillow processes
#         (bench/pillow_pool.py), each into an empty folder, every output
#         compared with its input's pixels;
#  scan   what info and check cost a file (bench_scan: the command's
#         reading and its walk of the image data beside the module's open
#         alone), on the textures and the peer corpus, and the whole
#         commands' wall time per file.
# Every peer in big, read and textures runs twice, as it is and told to ask
# for huge pages as targa's picture allocator does (the _hp rows); its faster
# figure is the one the ratios take.
# targa flushes every file it writes to disk (fsync of the file and of its
# folder) before it says it is done; the peers do not: their times lack it.
# Every job is run REPS times after a warm-up read of its inputs; in big and
# read the programs take turns, round after round. Medians are printed as
# Markdown tables, with the ratios of the same run.
# Usage: scripts/bench_cli.sh [png] [filters] [batch] [big] [read] [textures] [scan]
# (all when none is named; TARGA_BENCH_REPS sets the repetitions,
# TARGA_BENCH_ONE the core and TARGA_BENCH_FOUR the four cores the pinned
# runs take: by default the last of the cores this script may use).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
targa_install_packages "${TARGA_BUILD_PACKAGES[@]}" "${TARGA_BENCH_PACKAGES[@]}"
mkdir -p build
targa_build bench -DCMAKE_BUILD_TYPE=Release -DTARGA_BUILD_BENCH=ON -DTARGA_BUILD_TESTS=OFF >/dev/null
reps=${TARGA_BENCH_REPS:-3}
sections=" ${*:-png batch big read textures scan} "
cores=$(nproc)
last=$(($(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | sed 's/.*-//' | sort -n | tail -1)))
one=${TARGA_BENCH_ONE:-$last}
four=${TARGA_BENCH_FOUR:-$((last - 3))-$last}
echo "== load average before: $(cut -d' ' -f1-3 /proc/loadavg); one core: $one, four: $four"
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

args=()
for f in "$data"/photo/*.png; do args+=("photo=$f"); done
for f in "$data"/graphic/*.png; do args+=("graphic=$f"); done
if wanted png; then
  echo "== PNG deflaters, the up filter, one core ($one)"
  taskset -c "$one" build/bench/bin/bench_png --repetitions "$reps" --levels 1,3,6 --deflaters \
    "${args[@]}"
fi
if wanted filters; then
  echo "== PNG filter and zlib level, one core ($one)"
  taskset -c "$one" build/bench/bin/bench_png --repetitions "$reps" --levels 1,2,3,6 "${args[@]}"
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
    many=$(median parallel -j "$cores" "$targa" -q convert -y {} --output-file "$out/{/.}.png" ::: "${files[@]}")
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

# The same huge-page advice as targa's: its pictures are asked for in huge
# pages (madvise), which glibc's allocator does for the peers only when told
# (glibc.malloc.hugetlb=1; the machine's setting is typically "madvise").
# For each NAME, cmd_NAME_hp is cmd_NAME so told; both run, and a peer's
# figure is the faster of the two.
with_huge_pages() {
  local name
  for name; do
    local -n plain="cmd_$name" advised="cmd_${name}_hp"
    advised=(env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "${plain[@]}")
  done
}

# Sets wall_NAME and peak_NAME of each NAME to those of the faster of NAME
# and NAME_hp (the table shows both).
faster_regime() {
  local name
  for name; do
    local plain="wall_$name" advised="wall_${name}_hp" peak="peak_${name}_hp"
    if awk -v a="${!advised}" -v b="${!plain}" 'BEGIN { exit !(a < b) }'; then
      printf -v "wall_$name" '%s' "${!advised}"
      printf -v "peak_$name" '%s' "${!peak}"
    fi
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

# The fastest peer's name and median wall time among the names given.
fastest() {
  best="" fastest=""
  local name wall
  for name; do
    wall="wall_$name"
    if [ -z "$best" ] || awk -v a="${!wall}" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=${!wall}
      fastest=$name
    fi
  done
}

# A table row for each name: wall, peak, the output's size, its pixels
# against the reference; the output is made again once, outside the timing.
rows() {
  local reference=$1 name
  shift
  for name; do
    rm -f "$out"
    local -n command="cmd_$name"
    "${command[@]}" >/dev/null 2>&1
    local wall="wall_$name" peak="peak_$name"
    printf '| %s | %s | %.0f | %.2f | %s |\n' "$name" "${!wall}" \
      "$(awk -v k="${!peak}" 'BEGIN { print k / 1024 }')" \
      "$(awk -v b="$(stat -c %s "$out")" 'BEGIN { print b / 1e6 }')" "$(same_pixels "$out" "$reference")"
  done
}

if wanted big; then
  for input in "$big/photo-rgba.tga" "$big/graphic-rgb.tga"; do
    kind=$(basename "${input%.tga}")
    pixfmt=rgb24
    [[ $kind == *rgba* ]] && pixfmt=rgba
    out=$data/big-out.png
    cat "$input" >/dev/null
    for regime in one four; do
      pin=$one
      [ $regime = four ] && pin=$four
      cmd_targa=(taskset -c "$pin" "$targa" -q open -y "$input" --output-file "$out")
      cmd_ffmpeg=(taskset -c "$pin" ffmpeg -v error -y -i "$input" -frames:v 1 -compression_level 1
        -pred up -pix_fmt "$pixfmt" "$out")
      cmd_vips=(taskset -c "$pin" vips copy "$input" "$out[compression=1,filter=up]")
      cmd_pillow=(taskset -c "$pin" /usr/bin/python3 -c '
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2], compress_level=1)' "$input" "$out")
      # ImageMagick's default limits would put this picture's pixels on disk.
      cmd_imagemagick=(taskset -c "$pin" "$im_convert" -limit memory 4GiB -limit map 8GiB "$input"
        -quality 12 "$out")
      peers=(ffmpeg vips pillow imagemagick)
      with_huge_pages "${peers[@]}"
      turns targa "${peers[@]}" "${peers[@]/%/_hp}"
      echo "== $kind: $(du -h "$input" | cut -f1), to PNG at level 1, on $regime core(s) ($pin)"
      echo "| program | wall (s) | peak memory (MiB) | PNG (MB) | pixels |"
      echo "|---|---|---|---|---|"
      rows "$input" targa "${peers[@]}" "${peers[@]/%/_hp}"
      faster_regime "${peers[@]}"
      fastest "${peers[@]}"
      awk -v t="$wall_targa" -v f="$wall_ffmpeg" -v p="$best" -v n="$fastest" 'BEGIN {
        printf "ratios: ffmpeg / targa %.2f, fastest peer (%s) / targa %.2f\n", f / t, n, p / t }'
    done
  done
fi

if wanted read; then
  pngs=()
  for input in "$big/photo-rgba.tga" "$big/graphic-rgb.tga"; do
    kind=$(basename "${input%.tga}")
    pixfmt=rgb24
    [[ $kind == *rgba* ]] && pixfmt=rgba
    # The same picture as each writer writes it: targa (ISA-L, up filter),
    # Pillow (its own filters, zlib level 6) and ffmpeg (Paeth, level 6).
    [ -f "$data/$kind-targa.png" ] || "$targa" -q open "$input" "$data/$kind-targa.png"
    [ -f "$data/$kind-pillow.png" ] || /usr/bin/python3 -c '
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2])' "$input" "$data/$kind-pillow.png"
    [ -f "$data/$kind-ffmpeg.png" ] || ffmpeg -v error -y -i "$input" -frames:v 1 -pix_fmt "$pixfmt" \
      "$data/$kind-ffmpeg.png"
    for writer in targa pillow ffmpeg; do
      png=$data/$kind-$writer.png
      pngs+=("$png")
      cat "$png" >/dev/null
      out=$data/big-out.tga
      cmd_targa=(taskset -c "$one" "$targa" -q save -y "$png" --output-file "$out" --rle)
      cmd_pillow=(taskset -c "$one" /usr/bin/python3 -c '
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2], compression="tga_rle")' "$png" "$out")
      cmd_ffmpeg=(taskset -c "$one" ffmpeg -v error -y -i "$png" -frames:v 1 -c:v targa "$out")
      with_huge_pages pillow ffmpeg
      turns targa pillow ffmpeg pillow_hp ffmpeg_hp
      echo "== $(basename "$png") ($(du -h "$png" | cut -f1)) to run-length TGA on one core ($one)"
      echo "| program | wall (s) | peak memory (MiB) | TGA (MB) | pixels |"
      echo "|---|---|---|---|---|"
      rows "$png" targa pillow ffmpeg pillow_hp ffmpeg_hp
      faster_regime pillow ffmpeg
      fastest pillow ffmpeg
      awk -v t="$wall_targa" -v p="$best" -v n="$fastest" 'BEGIN {
        printf "ratio: the faster of Pillow and ffmpeg (%s) / targa %.2f\n", n, p / t }'
    done
  done
  taskset -c "$one" build/bench/bin/bench_png --read --repetitions "$reps" "${pngs[@]}"
fi

if wanted textures; then
  textures=$data/textures
  /usr/bin/python3 bench/textures.py "$textures"
  files=("$textures"/*.tga)
  cat "${files[@]}" >/dev/null
  out=$data/out-textures
  # --alpha keep: an alpha plane that is 0 throughout stays, as Pillow keeps it.
  cmd_targa=(taskset -c "$four" "$targa" -q convert -y "${files[@]}" --to png -o "$out" -j 4
    --alpha keep)
  cmd_pool=(taskset -c "$four" /usr/bin/python3 bench/pillow_pool.py 4 "$out" "${files[@]}")
  with_huge_pages pool
  names=(targa pool pool_hp)
  for name in "${names[@]}"; do : >"$data/times-$name"; done
  for _ in $(seq "$reps"); do
    for name in "${names[@]}"; do
      local_cmd="cmd_$name[@]"
      rm -rf "$out" && mkdir -p "$out"
      /usr/bin/time -f "%e %M" -o "$data/time.txt" "${!local_cmd}" >/dev/null 2>&1 || echo "$name failed"
      cat "$data/time.txt" >>"$data/times-$name"
    done
  done
  echo "== ${#files[@]} textures ($(du -sh "$textures" | cut -f1)) to PNG on four cores ($four)"
  echo "| program | wall (s) | peak memory (MiB) | PNG (MB) | pixels |"
  echo "|---|---|---|---|---|"
  for name in "${names[@]}"; do
    median_wall=$(cut -d' ' -f1 "$data/times-$name" | sort -g | sed -n "$(((reps + 1) / 2))p")
    median_peak=$(cut -d' ' -f2 "$data/times-$name" | sort -g | sed -n "$(((reps + 1) / 2))p")
    printf -v "wall_$name" '%s' "$median_wall"
    printf -v "peak_$name" '%s' "$median_peak"
    local_cmd="cmd_$name[@]"
    rm -rf "$out" && mkdir -p "$out"
    "${!local_cmd}" >/dev/null 2>&1
    checked=$(/usr/bin/python3 -c '
import os, sys
from PIL import Image
out, files = sys.argv[1], sys.argv[2:]
bad = 0
for f in files:
    a = Image.open(f)
    b = Image.open(os.path.join(out, os.path.splitext(os.path.basename(f))[0] + ".png"))
    mode = "RGBA" if "A" in a.mode else "RGB"
    bad += a.convert(mode).tobytes() != b.convert(mode).tobytes()
print("same" if bad == 0 else "%d DIFFERENT" % bad)' "$out" "${files[@]}")
    printf '| %s | %s | %.0f | %.2f | %s |\n' "$name" "$median_wall" \
      "$(awk -v k="$median_peak" 'BEGIN { print k / 1024 }')" \
      "$(awk -v b="$(du -sb "$out" | cut -f1)" 'BEGIN { print b / 1e6 }')" "$checked"
  done
  faster_regime pool
  awk -v t="$wall_targa" -v p="$wall_pool" 'BEGIN { printf "ratio: the Pillow pool (the faster of its two regimes) / targa %.2f\n", p / t }'
fi

if wanted scan; then
  corpus=()
  [ -d ../shared/corpus ] && mapfile -t corpus < <(find ../shared/corpus -name '*.tga' -size -8M)
  for set in textures corpus; do
    if [ $set = textures ]; then
      /usr/bin/python3 bench/textures.py "$data/textures"
      files=("$data/textures"/*.tga)
    else
      [ ${#corpus[@]} -gt 0 ] || continue
      files=("${corpus[@]}")
    fi
    cat "${files[@]}" >/dev/null
    echo "== info and check on the $set (${#files[@]} files), one core ($one)"
    TARGA_MODULE=$PWD/build/bench/bin/Targa.so taskset -c "$one" build/bench/bin/bench_scan \
      --rounds "$reps" "${files[@]}"
    # Ten times over, for a time well above the timer's 10 ms.
    many=()
    for _ in $(seq 10); do many+=("${files[@]}"); done
    for command in info check; do
      : >"$data/times-$command"
      for _ in $(seq "$reps"); do
        /usr/bin/time -f "%e" -o "$data/time.txt" taskset -c "$one" "$targa" "$command" \
          "${many[@]}" >/dev/null 2>&1 || true
        tail -1 "$data/time.txt" >>"$data/times-$command"
      done
      median_wall=$(sort -g "$data/times-$command" | sed -n "$(((reps + 1) / 2))p")
      awk -v w="$median_wall" -v n="${#many[@]}" -v c="$command" \
        'BEGIN { printf "targa %s, the whole command: %.1f us a file\n", c, w / n * 1e6 }'
    done
  done
fi
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
