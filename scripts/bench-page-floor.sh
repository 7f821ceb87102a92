#!/usr/bin/env bash
# The floor under the page's round trip (not part of the tests): the calls of
# client/bench/page_floor.js from headless Chromium to an echo server with
# nothing else in it, first native (node, on Linux: Chromium's own share and
# the loopback socket), then client/bench/page_echo_win.cpp under Wine in a
# private prefix, once per way of waiting on the socket. The difference is
# what Wine's socket calls add; the program's own round trip
# (scripts/bench-interface.sh) cannot go below the Wine figure of its pattern.
#
#   bash scripts/bench-page-floor.sh [rounds, default 3]
#   MODES="wait look" bash scripts/bench-page-floor.sh   only those ways of waiting
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
rounds=${1:-3}
echo_pid=
TAMSEL_BENCH_ON_EXIT='[[ -z $echo_pid ]] || kill "$echo_pid" 2>/dev/null || true'
source scripts/wine-env.sh
tamsel_page_bench_prefix page-floor
x86_64-w64-mingw32-g++ -std=c++20 -O2 -static -o "$WINEPREFIX/drive_c/page_echo_win.exe" \
  client/bench/page_echo_win.cpp -lws2_32
port=47631
floor() { xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node client/bench/page_floor.js "$@"; }
for round in $(seq 1 "$rounds"); do
  echo "== round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
  floor "native (node)" node
  for mode in ${MODES:-wait try look overlapped}; do
    "$TAMSEL_WINE64" 'C:\page_echo_win.exe' "$port" "$mode" </dev/null >/dev/null 2>&1 &
    echo_pid=$!
    for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
    floor "Wine, $mode" "$port"
    kill "$echo_pid" 2>/dev/null || true
    wait "$echo_pid" 2>/dev/null || true
    echo_pid=
  done
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
