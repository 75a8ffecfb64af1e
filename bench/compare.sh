#!/usr/bin/env bash
# Whole-process timings of pcxfilter beside independent PCX readers.
#
#   bench/compare.sh [BUILD_DIR]
#
# Makes the workload pictures with independent writers (ImageMagick's plasma and
# drawing, netpbm's ppmtopcx) from fixed seeds, on a RAM disk, then times with
# hyperfine: pcxfilter's import into a metafile and into PPM, netpbm's pcxtoppm,
# ImageMagick, GraphicsMagick and Pillow converting the same file to PPM, a batch of
# 1000 small files, and peak memory. Prints the medians, each as a ratio of
# pcxtoppm's in the same run, and the goals met or missed. Peers that are not
# installed are skipped.
#
# Environment: BENCH_DIR (default /dev/shm/pcxfilter-bench) holds the pictures, which
# are made once and kept; ROUNDS (default 3) rounds of RUNS (default 5) runs per
# command.
set -euo pipefail

BUILD=${1:-build}
BENCH_DIR=${BENCH_DIR:-/dev/shm/pcxfilter-bench}
ROUNDS=${ROUNDS:-3}
RUNS=${RUNS:-5}
PCXFILTER=$(cd "$BUILD" && pwd)/bin/pcxfilter
HERE=$(cd "$(dirname "$0")" && pwd)
PYTHON=$(command -v /usr/bin/python3 || command -v python3 || true)

have() { command -v "$1" >/dev/null 2>&1; }
# A program is taken for a peer by its own answer to its version query, not by its
# name: status 0 and a first line that starts with the peer's form.
says() {
  local form=$1 answer
  shift
  have "$1" || return 1
  answer=$("$@" 2>&1) || return 1
  [[ ${answer%%$'\n'*} == "$form"* ]]
}

for tool in hyperfine "$PYTHON"; do
  if ! have "$tool"; then
    echo "compare.sh: ${tool:-python3} is missing; no whole-process comparison" >&2
    exit 0
  fi
done
if ! says "Version: ImageMagick 6." convert -version ||
  ! says "ppmtopcx: Using libnetpbm from Netpbm" ppmtopcx --version ||
  ! says "pcxtoppm: Using libnetpbm from Netpbm" pcxtoppm --version; then
  echo "compare.sh: ImageMagick's convert or netpbm is missing; no whole-process comparison" >&2
  exit 0
fi

mkdir -p "$BENCH_DIR/out"
cd "$BENCH_DIR"

# The pictures. Each is made only when missing; the seeds make them the same on
# every machine with the same versions of the writers.
make_pictures() {
  [ -f base.png ] || convert -seed 1 -size 4000x3000 plasma:fractal -blur 0x2 \
    -attenuate 0.4 +noise Gaussian base.png
  [ -f p8_photo.pcx ] || convert base.png -dither FloydSteinberg -colors 256 ppm:- |
    ppmtopcx -8bit >p8_photo.pcx
  [ -f rgb24_photo.pcx ] || convert base.png ppm:- | ppmtopcx -24bit >rgb24_photo.pcx
  [ -f p4_photo.pcx ] || convert base.png -dither FloydSteinberg -colors 16 ppm:- |
    ppmtopcx -planes=4 >p4_photo.pcx
  [ -f bw_photo.pcx ] || convert -seed 2 -size 8000x6000 plasma:fractal -colorspace Gray \
    -blur 0x2 -dither FloydSteinberg -monochrome pbm:- | ppmtopcx >bw_photo.pcx
  # Flat areas: filled shapes in a few dozen colours, no dithering.
  [ -f p8_flat.pcx ] || convert -size 4000x3000 xc:'#f0f0e0' \
    -fill '#3060a0' -draw 'rectangle 200,150 1800,1400' \
    -fill '#c04020' -draw 'circle 2800,1000 2800,200' \
    -fill '#20a040' -draw 'polygon 300,2900 2000,1600 3700,2900' \
    -fill '#e0c020' -draw 'roundrectangle 2300,1800 3800,2800 80,80' \
    -fill '#202020' -draw 'rectangle 0,1480 4000,1520' \
    +antialias -colors 64 ppm:- | ppmtopcx -8bit >p8_flat.pcx
  [ -f small.pcx ] || convert base.png -resize '320x200!' -dither FloydSteinberg -colors 256 \
    ppm:- | ppmtopcx -8bit >small.pcx
  if [ ! -f batch/small-0999.pcx ]; then
    mkdir -p batch
    for i in $(seq -w 0 999); do cp small.pcx "batch/small-$i.pcx"; done
  fi
}

# Median of the runs of one command over every round's hyperfine JSON export, in
# seconds: median NAME FILE...
median() {
  "$PYTHON" -c 'import json, statistics, sys
times = [t for f in sys.argv[2:] for r in json.load(open(f))["results"]
         if r["command"] == sys.argv[1] for t in r["times"]]
print(statistics.median(times))' "$@"
}

# Times "name|prepare|command" entries side by side, `prepare` before every run of
# its command, in ROUNDS rounds of RUNS runs each, so that a change in the machine's
# load falls on every command alike; standard output goes to a file on the RAM disk.
# Prints each median with its ratio to the first entry's, and appends "group, name,
# median" lines to out/results.tsv.
compare() {
  local group=$1
  shift
  local args=() names=() exports=()
  for entry in "$@"; do
    local name=${entry%%|*} rest=${entry#*|}
    names+=("$name")
    args+=(-n "$name" --prepare "${rest%%|*}" "${rest#*|}")
  done
  for round in $(seq "$ROUNDS"); do
    exports+=("out/$group.$round.json")
    hyperfine -N -w 1 -r "$RUNS" --output=out/stdout.tmp --export-json "out/$group.$round.json" \
      "${args[@]}" >/dev/null 2>out/hyperfine.log || {
      cat out/hyperfine.log >&2
      exit 1
    }
  done
  rm -f out/stdout.tmp
  local ref m
  ref=$(median "${names[0]}" "${exports[@]}")
  printf '%s\n' "$group"
  for name in "${names[@]}"; do
    m=$(median "$name" "${exports[@]}")
    printf '%s\t%s\t%s\n' "$group" "$name" "$m" >>out/results.tsv
    "$PYTHON" -c 'import sys; m, r = float(sys.argv[2]), float(sys.argv[3])
print(f"  {sys.argv[1]:<32} {m * 1000:9.1f} ms  {m / r:5.2f}")' "$name" "$m" "$ref"
  done
}

# Peak resident memory of one import into a metafile, beside the metafile's size.
peak_memory() {
  local pcx=$1 wmf=out/${1%.pcx}.wmf kb size
  kb=$(/usr/bin/time -v "$PCXFILTER" import -q "$pcx" "$wmf" 2>&1 >/dev/null |
    awk '/Maximum resident set size/ {print $6}')
  size=$(stat -c %s "$wmf")
  printf '%s\tpeak\t%s\n%s\tmetafile\t%s\n' "${pcx%.pcx}" "$((kb * 1024))" "${pcx%.pcx}" \
    "$size" >>out/results.tsv
  "$PYTHON" -c 'import sys; p, m = int(sys.argv[2]), int(sys.argv[3])
print(f"  {sys.argv[1]:<32} peak {p / 2**20:6.1f} MB, metafile {m / 2**20:6.1f} MB, "
      f"peak - metafile {(p - m) / 2**20:5.1f} MB")' "$pcx" "$((kb * 1024))" "$size"
}

make_pictures
if [ ! -x "$PCXFILTER" ]; then
  echo "compare.sh: $PCXFILTER is not built" >&2
  exit 0
fi
rm -f out/results.tsv
PILLOW=
if says Pillow "$PYTHON" -c "import PIL; print('Pillow', PIL.__version__)"; then PILLOW=1; fi
GRAPHICSMAGICK=
if says GraphicsMagick gm version; then GRAPHICSMAGICK=1; fi

# Every command writes a new file: its output is removed before each run.
peers() {
  local pcx=$1 base=out/${1%.pcx}
  echo "imagemagick|rm -f $base.im.ppm|convert $pcx $base.im.ppm"
  if [ -n "$GRAPHICSMAGICK" ]; then
    echo "graphicsmagick|rm -f $base.gm.ppm|gm convert $pcx $base.gm.ppm"
  fi
  if [ -n "$PILLOW" ]; then
    echo "pillow|rm -f $base.pil.ppm|$PYTHON $HERE/pillow_convert.py $pcx $base.pil.ppm"
  fi
}

echo "Medians of $((ROUNDS * RUNS)) runs in $ROUNDS rounds; the second column is the ratio to"
echo "the first command's median in the same rounds."
for pcx in p8_photo.pcx p8_flat.pcx rgb24_photo.pcx p4_photo.pcx bw_photo.pcx small.pcx; do
  base=out/${pcx%.pcx}
  entries=("pcxtoppm|rm -f out/stdout.tmp|pcxtoppm $pcx"
    "import X.wmf|rm -f $base.wmf|$PCXFILTER import -q $pcx $base.wmf"
    "import X.ppm|rm -f $base.ppm|$PCXFILTER import -q $pcx $base.ppm")
  if [ "$pcx" = rgb24_photo.pcx ]; then
    entries+=("import --screen-depth 8 X.wmf|rm -f $base.8.wmf|$PCXFILTER import -q \
--screen-depth 8 $pcx $base.8.wmf")
  fi
  mapfile -t others < <(peers "$pcx")
  compare "${pcx%.pcx}" "${entries[@]}" "${others[@]}"
done

# Image outputs beside their peers, timed, then the sizes of what each wrote.
size_row() {
  local group=$1 name=$2 file=$3
  [ -f "$file" ] && printf '%s\tsize %s\t%s\n' "$group" "$name" "$(stat -c %s "$file")" \
    >>out/results.tsv
}
for pcx in p8_photo.pcx p8_flat.pcx rgb24_photo.pcx p4_photo.pcx bw_photo.pcx small.pcx; do
  group=${pcx%.pcx}.png base=out/${pcx%.pcx}
  entries=("pcxtoppm, pnmtopng|rm -f $base.pnm.png|bash -c 'pcxtoppm $pcx | pnmtopng \
>$base.pnm.png'"
    "import X.png|rm -f $base.png|$PCXFILTER import -q $pcx $base.png")
  if have convert; then entries+=("convert X.png|rm -f $base.im.png|convert $pcx $base.im.png"); fi
  compare "$group" "${entries[@]}"
  size_row "$group" "import X.png" "$base.png"
  size_row "$group" "pnmtopng" "$base.pnm.png"
  size_row "$group" "convert" "$base.im.png"
done
# convert draws a one-bit PCX picture with index 0 white whatever its palette, so
# its TIFF of the PCX file is the inverted picture; the sizes are compared with its
# TIFF of pcxtoppm's decoding, the same picture as ours.
if have tiff2pdf; then
  base=out/bw_photo
  entries=("convert -compress Group4|rm -f $base.g4.tif|convert bw_photo.pcx -compress Group4 \
$base.g4.tif"
    "import X.tiff|rm -f $base.tiff|$PCXFILTER import -q bw_photo.pcx $base.tiff"
    "import X.pdf|rm -f $base.pdf|$PCXFILTER import -q bw_photo.pcx $base.pdf"
    "tiff2pdf|rm -f $base.t2p.pdf|tiff2pdf -o $base.t2p.pdf $base.g4.tif")
  compare bilevel "${entries[@]}"
  pcxtoppm bw_photo.pcx | convert - -compress Group4 $base.same.tif
  tiff2pdf -o $base.same.pdf $base.same.tif
  size_row bilevel "import X.tiff" "$base.tiff"
  size_row bilevel "convert -compress Group4" "$base.g4.tif"
  size_row bilevel "convert -compress Group4, same picture" "$base.same.tif"
  size_row bilevel "import X.pdf" "$base.pdf"
  size_row bilevel "tiff2pdf" "$base.t2p.pdf"
  size_row bilevel "tiff2pdf, same picture" "$base.same.pdf"
fi

jobs=$(nproc)
files="$(echo batch/*.pcx)"
fresh="bash -c 'rm -rf out/batch && mkdir out/batch'"
entries=("pcxtoppm, a process a file|$fresh|bash -c 'for f in batch/*.pcx; do \
pcxtoppm \$f >out/batch/\${f#batch/}.ppm; done'"
  "batch -j 1|$fresh|$PCXFILTER batch -q -j 1 --out-dir out/batch $files"
  "batch -j 1 --to ppm|$fresh|$PCXFILTER batch -q -j 1 --to ppm --out-dir out/batch $files"
  "batch -j 1 --to png|$fresh|$PCXFILTER batch -q -j 1 --to png --out-dir out/batch $files"
  "batch -j $jobs|$fresh|$PCXFILTER batch -q -j $jobs --out-dir out/batch $files"
  "batch -j $jobs --no-sync|$fresh|$PCXFILTER batch -q -j $jobs --no-sync --out-dir out/batch $files"
  "batch -j 1 --no-sync|$fresh|$PCXFILTER batch -q -j 1 --no-sync --out-dir out/batch $files")
if [ -n "$PILLOW" ]; then
  entries+=("pillow, one process (ppm)|$fresh|$PYTHON $HERE/pillow_convert.py --out-dir \
out/batch $files")
fi
compare batch "${entries[@]}"

if [ -x /usr/bin/time ]; then
  echo "Peak memory of import X.wmf"
  for pcx in p8_photo.pcx p8_flat.pcx rgb24_photo.pcx p4_photo.pcx bw_photo.pcx; do
    peak_memory "$pcx"
  done
fi

"$PYTHON" "$HERE/goals.py" out/results.tsv "$jobs"
