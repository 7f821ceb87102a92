#!/usr/bin/env bash
# Listening's cost under Wine (client/bench/listening_winbench.cpp): an armed,
# idle assistant's wake-ups and CPU, disarming, the conversation loop's CPU,
# and the end of an utterance to its request. Not part of scripts/test.sh.
#
#   bash scripts/bench-listening.sh            # 20 s per figure
#   SECONDS_PER_FIGURE=60 bash scripts/bench-listening.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${SECONDS_PER_FIGURE:-20}

source scripts/wine-env.sh
tamsel_winbench_setup listening listening_winbench
cp build/windows-bench/client/listening_winbench.exe "$TAMSEL_FIXTURE_DIR/"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  "$TAMSEL_WINE64" 'F:\listening_winbench.exe' "$seconds" 2>/dev/null </dev/null | tr -d '\r'
echo "targets: armed idle <= 70 wake-ups/s and <= 0.5 % of a core; disarm <= 100 ms; request <= screenshot + 60 ms; loop <= 1 % of a core"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
