#!/usr/bin/env bash
# Start-up of a small import beside netpbm's pcxtoppm, in paired rounds.
#
#   bench/startup.sh [BUILD_DIR] [ROUNDS]
#
# A 320 x 200 picture of 256 colours (netpbm's ppmpat and ppmtopcx) is imported into
# a metafile by pcxfilter and converted by pcxtoppm, both in each round of hyperfine
# (the two commands one after the other, 20 runs each); each round gives the ratio of
# the medians, and the median of the rounds' ratios is printed: a goal of at most 1.1.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
ROUNDS=${2:-9}
for tool in hyperfine python3 ppmpat pcxtoppm; do
  command -v "$tool" >/dev/null || { echo "startup.sh: $tool is missing" >&2; exit 0; }
done
# On a RAM disk, as compare.sh: a rename on a slow file system would be timed too.
work=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work"' EXIT
cd "$work"
ppmpat -g2 -randomseed=1 320 200 | pnmquant 256 2>/dev/null | ppmtopcx -8bit >small.pcx 2>/dev/null
for round in $(seq "$ROUNDS"); do
  hyperfine -N -w 3 -r 20 --export-json "round$round.json" "pcxtoppm small.pcx" \
    "$BUILD/bin/pcxfilter import -q small.pcx $work/x.wmf" >/dev/null 2>&1
done
python3 - "$ROUNDS" <<'PY'
import json, statistics, sys
ratios = []
for r in range(1, int(sys.argv[1]) + 1):
    peer, ours = (statistics.median(c["times"]) for c in json.load(open(f"round{r}.json"))["results"])
    ratios.append(ours / peer)
print(f"pcxfilter import small.pcx x.wmf / pcxtoppm: {statistics.median(ratios):.2f} "
      f"(rounds {min(ratios):.2f} to {max(ratios):.2f}; goal 1.10)")
PY
