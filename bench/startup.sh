#!/usr/bin/env bash
# Start-up of a small import beside netpbm's pcxtoppm, in paired rounds.
#
#   bench/startup.sh [BUILD_DIR] [ROUNDS]
#
# A 320 x 200 picture of 256 colours (netpbm's ppmpat and ppmtopcx) is imported into
# a metafile by pcxfilter and converted by pcxtoppm; `pcxfilter version`, which reads
# the module's facts, is timed too. Each round runs hyperfine twice (20 runs of each
# command): with imports in a sandboxed worker, the default, and in-process
# (PCXFILTER_ISOLATION=off), each time with pcxtoppm beside them. Each round gives the
# ratios of the medians to pcxtoppm's median in the same hyperfine run; the median of
# the rounds' ratios is printed (the goal for the import: at most 1.1), and the
# worker's start as the time `version` spends beyond its in-process run.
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
  for mode in on off; do
    PCXFILTER_ISOLATION=$mode hyperfine -N -w 3 -r 20 --export-json "$mode$round.json" \
      "pcxtoppm small.pcx" "$BUILD/bin/pcxfilter import -q small.pcx $work/x.wmf" \
      "$BUILD/bin/pcxfilter version" >/dev/null 2>&1
  done
done
python3 - "$ROUNDS" <<'PY'
import json, statistics, sys
rounds = range(1, int(sys.argv[1]) + 1)
def medians(name):
    return [statistics.median(c["times"]) for c in json.load(open(name))["results"]]
ratios = {}
worker = []
for r in rounds:
    for mode in ("on", "off"):
        peer, imported, version = medians(f"{mode}{r}.json")
        ratios.setdefault(("import", mode), []).append(imported / peer)
        ratios.setdefault(("version", mode), []).append(version / peer)
    worker.append((medians(f"on{r}.json")[2] - medians(f"off{r}.json")[2]) * 1000)
for (what, mode), values in ratios.items():
    label = {"import": "pcxfilter import small.pcx x.wmf", "version": "pcxfilter version"}[what]
    where = "in a worker" if mode == "on" else "in-process "
    goal = "; goal 1.10" if what == "import" else ""
    print(f"{label:33} {where} / pcxtoppm: {statistics.median(values):.2f} "
          f"(rounds {min(values):.2f} to {max(values):.2f}{goal})")
print(f"the worker's start (version in a worker less in-process): {statistics.median(worker):.2f} ms")
PY
