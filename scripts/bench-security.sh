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
run_dir=$(mktemp -d /tmp/tamsel-security-bench.XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$run_dir"' EXIT

cmake -S . -B build/windows-bench -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTAMSEL_WIN_BENCHMARKS=ON >/dev/null
cmake --build build/windows-bench -j4 --target security_winbench >/dev/null

source scripts/wine-env.sh
tamsel_wine_setup "$run_dir" "$root" >/dev/null 2>&1
cp build/windows-bench/client/security_winbench.exe "$TAMSEL_FIXTURE_DIR/"
wineserver -p 60
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$TAMSEL_WINE64" 'F:\security_winbench.exe' "$files" "$reps" 2>/dev/null | tr -d '\r'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
