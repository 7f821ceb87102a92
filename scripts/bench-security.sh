#!/usr/bin/env bash
# The "securityScan" reply over downloaded, unsigned programs in a fresh Wine
# prefix. Not part of scripts/test.sh. The page waits 30 s for the reply.
#
#   bash scripts/bench-security.sh            300 files, best of 5
#   FILES=1000 REPS=3 bash scripts/bench-security.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
files=${FILES:-300}
reps=${REPS:-5}
source scripts/wine-env.sh
tamsel_winbench_setup security security_winbench
cp build/windows-bench/client/security_winbench.exe "$TAMSEL_FIXTURE_DIR/"
wineserver -p 60
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$TAMSEL_WINE64" 'F:\security_winbench.exe' "$files" "$reps" 2>/dev/null | tr -d '\r'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
