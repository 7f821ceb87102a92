#!/usr/bin/env bash
# The assistant's capture and sound under Wine: capture + scale + encode of
# a made-up desktop at 1920x1080 and at 3840x2160 (each on an Xvfb of the
# script's own), the ways of copying the screen side by side, the
# microphone's start delay, rate and largest gap, and how long a stopped
# playback sounds on. Not part of scripts/test.sh.
#
#   bash scripts/bench-capture.sh
#   SHOTS=30 MIC_SECONDS=60 STOP_ROUNDS=10 bash scripts/bench-capture.sh
#
# The sound runs on a PulseAudio of the script's own (as scripts/test.sh
# starts it): tamsel_spk is the speaker, tamsel_mic's monitor the microphone.
# The load average is printed beside each figure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
shots=${SHOTS:-15}
mic_seconds=${MIC_SECONDS:-60}
stop_rounds=${STOP_ROUNDS:-5}

source scripts/wine-env.sh
tamsel_winbench_setup capture capture_winbench
cp build/windows-bench/client/capture_winbench.exe "$TAMSEL_FIXTURE_DIR/"

tamsel_winbench_pulse

bench() {  # screen, then the benchmark's arguments
  local screen=$1
  shift
  # A fresh Wine server per screen: its desktop belongs to the display it
  # started on.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  xvfb-run -a -s "-screen 0 ${screen}x24 -nolisten tcp" \
    "$TAMSEL_WINE64" 'F:\capture_winbench.exe' "$@" 2>/dev/null </dev/null | tr -d '\r'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
bench 1920x1080 capture "$shots"
bench 3840x2160 capture "$shots"
bench 1920x1080 copies 5
bench 1920x1080 mic "$mic_seconds"
bench 1920x1080 stop "$stop_rounds"
echo "targets: capture at 1080p median <= 150 ms on a quiet host, JPEG <= 250 KB; microphone within 0.5 % (counted from its first samples), no gap over 40 ms; stop <= 40 ms"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
