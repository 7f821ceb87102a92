#!/usr/bin/env bash
# "uninstList" over 800 planted uninstall entries under Wine, beside reg.exe
# reading the same keys. Not part of scripts/test.sh.
#
#   bash scripts/bench-uninstall.sh
#   ENTRIES=2000 REPS=3 bash scripts/bench-uninstall.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
entries=${ENTRIES:-800}
reps=${REPS:-5}
source scripts/wine-env.sh
tamsel_winbench_setup uninstall uninstall_winbench
cp build/windows-bench/client/uninstall_winbench.exe "$TAMSEL_FIXTURE_DIR/"
wineserver -p 60
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$TAMSEL_WINE64" 'F:\uninstall_winbench.exe' "$entries" "$reps" 2>/dev/null | tr -d '\r'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
