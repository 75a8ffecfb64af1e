#!/usr/bin/env bash
# Start-up of a small import beside netpbm's pcxtoppm, in paired rounds.
#
#   bench/startup.sh [BUILD_DIR] [ROUNDS] [OTHER_BUILD_DIR]
#
# A 320 x 200 picture of 256 colours (netpbm's ppmpat and ppmtopcx) is imported into
# a metafile by pcxfilter and converted by pcxtoppm; `pcxfilter version`, which reads
# the module's facts, is timed too. Each round runs hyperfine twice (20 runs of each
# command): with imports in a sandboxed worker, the default, and in-process
# (PCXFILTER_ISOLATION=off), each time with pcxtoppm beside them. Each round gives the
# ratios of the medians to pcxtoppm's median in the same hyperfine run; the median of
# the rounds' ratios is printed (the goal for the import: at most 1.1), and the
# worker's start as the time `version` spends beyond its in-process run. With
# OTHER_BUILD_DIR (another build, say of main before a change), its commands run in
# the same hyperfine runs and its ratios are printed beside.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
ROUNDS=${2:-9}
OTHER=${3:+$(cd "$3" && pwd)}
for tool in hyperfine python3 ppmpat pcxtoppm; do
  command -v "$tool" >/dev/null || { echo "startup.sh: $tool is missing" >&2; exit 0; }
done
# On a RAM disk, as compare.sh: a rename on a slow file system would be timed too.
work=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work"' EXIT
cd "$work"
ppmpat -g2 -randomseed=1 320 200 | pnmquant 256 2>/dev/null | ppmtopcx -8bit >small.pcx 2>/dev/null
commands=()
for build in "$BUILD" ${OTHER:+"$OTHER"}; do
  commands+=("$build/bin/pcxfilter import -q small.pcx $work/x.wmf" "$build/bin/pcxfilter version")
done
for round in $(seq "$ROUNDS"); do
  for mode in on off; do
    PCXFILTER_ISOLATION=$mode hyperfine -N -w 3 -r 20 --export-json "$mode$round.json" \
      "pcxtoppm small.pcx" "${commands[@]}" >/dev/null 2>&1
  done
done
python3 - "$ROUNDS" "${OTHER:+other}" <<'PY'
import json, statistics, sys
rounds = range(1, int(sys.argv[1]) + 1)
builds = 2 if sys.argv[2] else 1
def medians(name):
    return [statistics.median(c["times"]) for c in json.load(open(name))["results"]]
ratios = {}
worker = {}
for r in rounds:
    for mode in ("on", "off"):
        peer, *ours = medians(f"{mode}{r}.json")
        for build in range(builds):
            imported, version = ours[2 * build : 2 * build + 2]
            ratios.setdefault(("import", mode), [[] for _ in range(builds)])[build].append(imported / peer)
            ratios.setdefault(("version", mode), [[] for _ in range(builds)])[build].append(version / peer)
    for build in range(builds):
        on, off = (medians(f"{mode}{r}.json")[2 + 2 * build] for mode in ("on", "off"))
        worker.setdefault(build, []).append((on - off) * 1000)
def median(values):
    return f"{statistics.median(values):.2f}"
for (what, mode), per_build in ratios.items():
    label = {"import": "pcxfilter import small.pcx x.wmf", "version": "pcxfilter version"}[what]
    where = "in a worker" if mode == "on" else "in-process "
    values = per_build[0]
    other = f"; other build {median(per_build[1])}" if builds == 2 else ""
    goal = "; goal 1.10" if what == "import" else ""
    print(f"{label:33} {where} / pcxtoppm: {median(values)} "
          f"(rounds {min(values):.2f} to {max(values):.2f}{other}{goal})")
other = f" (other build {median(worker[1])} ms)" if builds == 2 else ""
print(f"the worker's start (version in a worker less in-process): {median(worker[0])} ms{other}")
PY
