#!/usr/bin/env bash
# The overlays' frame costs under Wine on an Xvfb screen of the script's own
# (1920x1080): the glow with its pill, the HUD and the buddy (each thread's
# CPU time, which Wine reads from /proc), three annotations drawn frame by
# frame, and what each thread does while nothing is shown. Not part of
# scripts/test.sh.
#
#   bash scripts/bench-overlay.sh                 # 30 s a figure, one run
#   SECONDS_EACH=10 RUNS=3 bash scripts/bench-overlay.sh
#   ONLY=annotations bash scripts/bench-overlay.sh
#   ONLY=pushes bash scripts/bench-overlay.sh     # one push's cost by window size
#
# The load average is printed beside each figure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${SECONDS_EACH:-30}
runs=${RUNS:-1}
only=${ONLY:-}

source scripts/wine-env.sh
tamsel_winbench_setup overlay overlay_winbench
cp build/windows-bench/client/overlay_winbench.exe "$TAMSEL_FIXTURE_DIR/"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$runs"); do
  # A fresh Wine server each run: its desktop belongs to the display it
  # started on.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    "$TAMSEL_WINE64" 'F:\overlay_winbench.exe' "$seconds" $only 2>/dev/null </dev/null | tr -d '\r'
done
echo "targets: glow with pill at 30 frames/s <= 3 % of a core; HUD <= 3 ms a frame; buddy at 60 frames/s <= 6 ms a frame; 3 annotations <= 15 ms a frame; hidden: no frames, <= 1 wake-up/s, no 1 ms period held"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
