#!/usr/bin/env bash
# The search's query table under Wine (client/bench/file_search_bench.cpp
# built for Windows): each query class on 8 threads and on 1, in turns, where
# the program runs, since a thread's wake-up costs there what it costs on
# that system. The lists are scripts/bench-search.sh's, made natively first
# if missing. Not part of scripts/test.sh. Wine reports a process's
# processor time in 10 ms steps: the table's CPU column means nothing here.
#
#   bash scripts/bench-search-wine.sh                  5 million names, three lists
#   SIZES="1000000" LISTS="longest" REPS=100 bash scripts/bench-search-wine.sh
#   OLD=/path/to/file_search_winbench.exe bash scripts/bench-search-wine.sh
#       an older build's table before this one's, on each list
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sizes=${SIZES:-5000000}
lists=${LISTS:-"bench longest system"}
reps=${REPS:-200}
out=${OUT:-/tmp/tamsel-search-bench}
mkdir -p "$out"

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMSEL_SANITIZE=OFF -DTAMSEL_BENCHMARKS=ON >/dev/null
cmake --build build/bench -j3 --target file_search_bench >/dev/null
native=build/bench/client/file_search_bench

source scripts/wine-env.sh
tamsel_winbench_setup search-wine file_search_winbench
tamsel_winbench_beside_old file_search_winbench

source scripts/search-lists.sh
for n in $sizes; do
  for kind in $lists; do
    list=$(search_list "$native" "$out" "$kind" "$n")
    ln -sfn "$list" "$TAMSEL_FIXTURE_DIR/list.txt"
    for exe in ${OLD:+file_search_winbench_old} file_search_winbench; do
      echo "## $kind-$n, $exe; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
      "$TAMSEL_WINE64" "F:\\$exe.exe" search 'F:\list.txt' "$reps" 2>/dev/null | tr -d '\r'
      echo
    done
  done
done
