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
run_dir=$(mktemp -d /tmp/tamsel-uninstall-bench.XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$run_dir"' EXIT

cmake -S . -B build/windows-bench -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTAMSEL_WIN_BENCHMARKS=ON >/dev/null
cmake --build build/windows-bench -j4 --target uninstall_winbench >/dev/null

source scripts/wine-env.sh
tamsel_wine_setup "$run_dir" "$root" >/dev/null 2>&1
cp build/windows-bench/client/uninstall_winbench.exe "$TAMSEL_FIXTURE_DIR/"
wineserver -p 60
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$TAMSEL_WINE64" 'F:\uninstall_winbench.exe' "$entries" "$reps" 2>/dev/null | tr -d '\r'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
