#!/usr/bin/env bash
# What one socket call costs under Wine (client/bench/socket_calls_winbench.cpp):
# the interface host's calls on an accepted socket and on a connected one,
# beside one bare request to Wine's server. Not part of scripts/test.sh.
#
#   bash scripts/bench-socket-calls.sh [calls, default 3000]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/wine-env.sh
tamsel_winbench_setup socket-calls socket_calls_winbench
tamsel_winbench_beside_old socket_calls_winbench
for round in 1 2; do
  echo "== round $round"
  "$TAMSEL_WINE64" 'F:\socket_calls_winbench.exe' "${1:-3000}" 2>/dev/null | tr -d '\r'
done
