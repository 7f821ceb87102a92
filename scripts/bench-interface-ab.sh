#!/usr/bin/env bash
# Interface benchmark, builds side by side (not part of the tests): runs the
# round trip of client/bench/interface_roundtrip.js against the program of
# folder A, of folder B (and of any more folders) in turn, in one Wine
# prefix, so that all meet the same machine load; then the stage breakdown of
# each from its recording build. Each folder holds tamsel.exe and
# probe/tamsel.exe as scripts/bench-interface.sh builds them
# (build/windows/client).
#
#   bash scripts/bench-interface-ab.sh <folder A> <folder B> [rounds, default 3] [folder C...]
#
# Take the fixed port's lock first: flock /tmp/tamsel-port47613.lock ...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
sides=(A B)
dirs=("$(cd "$1" && pwd)" "$(cd "$2" && pwd)")
rounds=${3:-3}
for extra in "${@:4}"; do
  sides+=("$(printf "\\$(printf '%03o' $((65 + ${#sides[@]})))")")
  dirs+=("$(cd "$extra" && pwd)")
done
for dir in "${dirs[@]}"; do
  for exe in "$dir/tamsel.exe" "$dir/probe/tamsel.exe"; do
    [[ -f $exe ]] || { echo "missing $exe" >&2; exit 1; }
  done
done
source scripts/wine-env.sh
tamsel_page_bench_prefix bench-ab
bench() {
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node client/bench/interface_roundtrip.js
}
for round in $(seq 1 "$rounds"); do
  for i in "${!sides[@]}"; do
    echo "== ${sides[i]}, round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
    TAMSEL_EXE="${dirs[i]}/tamsel.exe" bench | grep "round trip"
  done
done
for i in "${!sides[@]}"; do
  echo "== ${sides[i]}, stages, load $(cut -d' ' -f1-3 /proc/loadavg)"
  TAMSEL_EXE="${dirs[i]}/probe/tamsel.exe" TAMSEL_BENCH_BREAKDOWN=1 bench
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
