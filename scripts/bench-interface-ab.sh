#!/usr/bin/env bash
# Interface benchmark, two builds side by side (not part of the tests): runs
# the round trip of client/bench/interface_roundtrip.js against the program of
# folder A and of folder B in turn, in one Wine prefix, so that both meet the
# same machine load; then the stage breakdown of each from its recording
# build. Each folder holds tamsel.exe and probe/tamsel.exe as
# scripts/bench-interface.sh builds them (build/windows/client).
#
#   bash scripts/bench-interface-ab.sh <folder A> <folder B> [rounds, default 3]
#
# Take the fixed port's lock first: flock /tmp/tamsel-port47613.lock ...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
rounds=${3:-3}
for dir in "$a" "$b"; do
  for exe in "$dir/tamsel.exe" "$dir/probe/tamsel.exe"; do
    [[ -f $exe ]] || { echo "missing $exe" >&2; exit 1; }
  done
done
run_dir=$(mktemp -d /tmp/tamsel-bench-ab.XXXXXX)
trap 'WINEPREFIX=$run_dir/prefix wineserver -k 2>/dev/null || true; rm -rf "$run_dir"' EXIT
source scripts/wine-env.sh
set +e  # the prefix set-up tolerates Wine's own non-zero exits
tamsel_wine_setup "$run_dir" "$root" >/dev/null 2>&1
set -e
"$TAMSEL_WINE64" cmd /c exit </dev/null >/dev/null 2>&1 || true
bench() {
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node client/bench/interface_roundtrip.js
}
for round in $(seq 1 "$rounds"); do
  for side in A B; do
    dir=$a; [[ $side == B ]] && dir=$b
    echo "== $side, round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
    TAMSEL_EXE="$dir/tamsel.exe" bench | grep "round trip"
  done
done
for side in A B; do
  dir=$a; [[ $side == B ]] && dir=$b
  echo "== $side, stages, load $(cut -d' ' -f1-3 /proc/loadavg)"
  TAMSEL_EXE="$dir/probe/tamsel.exe" TAMSEL_BENCH_BREAKDOWN=1 bench
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
