#!/usr/bin/env bash
# Wall time of "getVitals" over CALLS calls under Wine (default 100), with
# p50/p95 and each source's share; the page polls every 1,000 ms, PAUSE_MS
# apart here (default 0: back to back). Not part of scripts/test.sh. There is
# no peer program to run beside it.
#
#   bash scripts/bench-vitals.sh
#   CALLS=300 bash scripts/bench-vitals.sh
#   PAUSE_MS=150 bash scripts/bench-vitals.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
calls=${CALLS:-100}
pause=${PAUSE_MS:-0}

source scripts/wine-env.sh
tamsel_winbench_setup vitals vitals_winbench
cp build/windows-bench/client/vitals_winbench.exe "$TAMSEL_FIXTURE_DIR/"
wineserver -p 60
"$TAMSEL_WINE64" cmd /c exit >/dev/null 2>&1 </dev/null || true  # services up before timing

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$TAMSEL_WINE64" 'F:\vitals_winbench.exe' "$calls" "$pause" 2>/dev/null | tr -d '\r'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
