#!/usr/bin/env bash
# Interface benchmark (not part of the tests): builds tamsel.exe, starts it
# under Wine in a private prefix on Xvfb, and drives its interface host from
# headless Chromium. Prints the start-to-first-answer time and the round-trip
# median and p99 over 1,000 calls (TAMSEL_BENCH_CALLS to change), then the
# same calls cut into their stages by the program's recording build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j 4 --target tamsel tamsel_probe
source scripts/wine-env.sh
tamsel_page_bench_prefix bench
# The machine's load beside the figures: other work on it slows every call.
echo "load average before: $(cat /proc/loadavg)"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node client/bench/interface_roundtrip.js
# The stages of a call, from the program's build that records them.
echo "load average: $(cat /proc/loadavg)"
TAMSEL_EXE="$root/build/windows/client/probe/tamsel.exe" TAMSEL_BENCH_BREAKDOWN=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node client/bench/interface_roundtrip.js
echo "load average after:  $(cat /proc/loadavg)"
