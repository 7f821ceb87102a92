#!/usr/bin/env bash
# The work pool's own cost under Wine (client/bench/work_pool_winbench.cpp):
# a job of 8 parts of 100 microseconds, on 1 thread and on 8, 2,000 calls
# each. Not part of scripts/test.sh.
#
#   bash scripts/bench-work-pool.sh
#   ARGS="2000 16 50 8" bash scripts/bench-work-pool.sh   calls, parts, part us, threads
#   OLD=/path/to/work_pool_winbench.exe ROUNDS=3 bash scripts/bench-work-pool.sh
#       another build's bench beside this one's, in turns
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=${ROUNDS:-2}
# shellcheck disable=SC2206
args=(${ARGS:-2000 8 100 8})

source scripts/wine-env.sh
tamsel_winbench_setup work-pool work_pool_winbench
tamsel_winbench_beside_old work_pool_winbench

for round in $(seq 1 "$rounds"); do
  [[ -z ${OLD:-} ]] || {
    echo "== older build, round $round"
    "$TAMSEL_WINE64" 'F:\work_pool_winbench_old.exe' "${args[@]}" 2>/dev/null | tr -d '\r'
  }
  echo "== this build, round $round"
  "$TAMSEL_WINE64" 'F:\work_pool_winbench.exe' "${args[@]}" 2>/dev/null | tr -d '\r'
done
