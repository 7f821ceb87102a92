#!/usr/bin/env bash
# "benchmark" and "pcReport" of the Windows build under Wine, beside a native
# peer (client/bench/hardware_peer.cpp: the same kernel and a 32 MiB memcpy as
# a plain program), run one after the other on this machine. Not part of
# scripts/test.sh.
#
#   bash scripts/bench-hardware.sh            2 rounds of 3 benchmark runs each, 10 reports
#   ROUNDS=3 RUNS=5 CALLS=20 bash scripts/bench-hardware.sh
#
# Each figure is the best of RUNS; the load average is printed beside it.
# The multi-core figures follow whatever else the machine runs at the time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${RUNS:-3}
calls=${CALLS:-10}
rounds=${ROUNDS:-2}

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMSEL_SANITIZE=OFF -DTAMSEL_BENCHMARKS=ON >/dev/null
cmake --build build/bench -j4 --target hardware_peer >/dev/null

source scripts/wine-env.sh
tamsel_winbench_setup hardware hardware_winbench
cp build/windows-bench/client/hardware_winbench.exe "$TAMSEL_FIXTURE_DIR/"
wineserver -p 60

load() { cut -d' ' -f1-3 /proc/loadavg; }
field() { awk -F'\t' -v k="$2" '$1 == k { print $2 }' <<<"$1"; }
best() { printf '%s\n' "$@" | sort -g | tail -1; }

# Rounds alternate the two so that both see the same changes of load.
ps=() pm=() pb=() os=() om=() ob=()
for ((round = 1; round <= rounds; round++)); do
  echo "round $round: native peer ($runs runs), load before: $(load)"
  peer=$(build/bench/client/hardware_peer "$runs")
  echo "$peer" | sed 's/^/  /'
  echo "round $round: Windows build under Wine ($runs runs, $calls reports), load before: $(load)"
  ours=$("$TAMSEL_WINE64" 'F:\hardware_winbench.exe' "$runs" "$calls" 2>/dev/null | tr -d '\r')
  echo "$ours" | sed 's/^/  /'
  echo "  load after: $(load)"
  ps+=("$(field "$peer" single)") pm+=("$(field "$peer" multi)") pb+=("$(field "$peer" memGBs)")
  os+=("$(field "$ours" single)") om+=("$(field "$ours" multi)") ob+=("$(field "$ours" memGBs)")
done

awk -v os="$(best "${os[@]}")" -v ps="$(best "${ps[@]}")" -v om="$(best "${om[@]}")" -v pm="$(best "${pm[@]}")" \
    -v ob="$(best "${ob[@]}")" -v pb="$(best "${pb[@]}")" 'BEGIN {
  printf "best of all rounds, ours / peer: single %d / %d = %.2f (target 0.90-1.10), multi %d / %d = %.2f (0.85-1.15), memGBs %.1f / %.1f = %.2f (0.75-1.25)\n",
    os, ps, os / ps, om, pm, om / pm, ob, pb, ob / pb }'
echo "pcReport target: p50 <= 2000 ms; load now: $(load)"
