#!/usr/bin/env bash
# The microphone's open, read and close under Wine on a sound server of the
# run's own (client/bench/mic_stop_winbench.cpp): a bare recording cycle by
# cycle, with the slowest device call its reading thread made, then the
# program's own start and stop on the same device; each figure carries the
# load average. With OLD=<an older build's mic_stop_winbench.exe> that one
# runs too, in turns. Not part of scripts/test.sh.
#
#   CYCLES=40 RECORD_MS=300 ROUNDS=2 bash scripts/bench-mic.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=${ROUNDS:-2}

source scripts/wine-env.sh
tamsel_winbench_setup mic mic_stop_winbench
tamsel_winbench_pulse
tamsel_winbench_beside_old mic_stop_winbench

for round in $(seq 1 "$rounds"); do
  [[ -z ${OLD:-} ]] || {
    echo "== older build, round $round"
    "$TAMSEL_WINE64" 'F:\mic_stop_winbench_old.exe' "${CYCLES:-40}" "${RECORD_MS:-300}" 2>/dev/null | tr -d '\r'
  }
  echo "== this build, round $round"
  "$TAMSEL_WINE64" 'F:\mic_stop_winbench.exe' "${CYCLES:-40}" "${RECORD_MS:-300}" 2>/dev/null | tr -d '\r'
done
