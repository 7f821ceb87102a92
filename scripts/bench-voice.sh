#!/usr/bin/env bash
# The voice task under Wine, beside the fake assistant service: end of clip to
# the agent request arriving at the service (the process's first clip, then
# warm ones, each with where its time went; again with the glow, buddy and
# HUD left hidden, then without sound cues too, to tell their share), one
# screenshot alone (first and warm), and abortTask during a long spoken line to the player having stopped.
# Each on an Xvfb at 1920x1080 of its own and the script's own PulseAudio.
# Not part of scripts/test.sh.
#
#   bash scripts/bench-voice.sh
#   ROUNDS=20 ABORT_ROUNDS=10 RUNS=3 bash scripts/bench-voice.sh
#
# The load average is printed beside each figure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=${ROUNDS:-10}
abort_rounds=${ABORT_ROUNDS:-5}
runs=${RUNS:-1}

source scripts/wine-env.sh
tamsel_winbench_setup voice voice_task_winbench
cp build/windows-bench/client/voice_task_winbench.exe "$TAMSEL_FIXTURE_DIR/"
tamsel_winbench_pulse

bench() {  # the benchmark's arguments
  # A fresh Wine server per display: its desktop belongs to the display it
  # started on.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    node client/tests/fake_service/with_fake_service.js \
    "$TAMSEL_WINE64" 'F:\voice_task_winbench.exe' "$@" 2>/dev/null </dev/null | tr -d '\r'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$runs"); do
  bench capture "$rounds"
  bench request "$rounds"
  bench request-bare "$rounds"
  bench request-silent "$rounds"
  bench abort "$abort_rounds"
done
echo "targets: end of clip to the agent request <= capture time + 60 ms; abortTask to the player stopped <= 45 ms"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
