#!/usr/bin/env bash
# Listening's cost and the voice turn's delays under Wine, this tree beside an
# older one in the same run (client/bench/listening_winbench.cpp and
# voice_task_winbench.cpp, built from this tree's sources against each tree's
# libraries): the armed, idle assistant's CPU and wake-ups, the end of an
# utterance to its request (conversation mode, with its 750 ms of quiet), the
# let-go of the held combination to its request (push-to-talk, with its
# 160 ms release confirmation), and the reply sent to the first sound and to
# the line's speech at the sound server (beside the fake service), with the
# floors under the first sound (a bare write to an open device, a bare short
# request's trip to the service). Each figure
# carries the load average; the two builds take turns, run by run. Not part
# of scripts/test.sh.
#
#   bash scripts/bench-latency.sh                  # beside main
#   BASE=<git revision> RUNS=3 SECONDS_PER_FIGURE=10 ROUNDS=8 bash scripts/bench-latency.sh
#   TURNS=50 ...            # push-to-talk turns per run (8 unless told); each over 600 ms is listed
#   MIC=real ...            # push-to-talk records from the sound server through the program's microphone
#   OLD_TREE=<folder> ...   # an export of BASE built here before: kept, not rebuilt
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
base=${BASE:-main}
runs=${RUNS:-2}
seconds=${SECONDS_PER_FIGURE:-10}
rounds=${ROUNDS:-8}
turns=${TURNS:-8}
mic=${MIC:-stand-in}

# The older tree: an export of the revision (no worktree), the bench source of
# this tree dropped in, built with the same compiler cache.
keep_old=${OLD_TREE:+1}
old_src=${OLD_TREE:-$(mktemp -d /tmp/tamsel-latency-base.XXXXXX)}
[[ -n $keep_old ]] || git archive "$base" | tar -x -C "$old_src"
cp client/bench/listening_winbench.cpp client/bench/voice_task_winbench.cpp "$old_src/client/bench/"
(cd "$old_src" && source scripts/wine-env.sh &&
  cmake -S . -B build/windows-bench -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTAMSEL_WIN_BENCHMARKS=ON >/dev/null &&
  cmake --build build/windows-bench -j3 --target listening_winbench voice_task_winbench >/dev/null)

source scripts/wine-env.sh
tamsel_winbench_setup latency listening_winbench voice_task_winbench
tamsel_winbench_pulse
trap 'wineserver -k 2>/dev/null || true; kill "$TAMSEL_PULSE_PID" 2>/dev/null; rm -rf "$TAMSEL_BENCH_RUN_DIR"; [[ -n $keep_old ]] || rm -rf "$old_src"' EXIT
for bench in listening voice_task; do
  cp "build/windows-bench/client/${bench}_winbench.exe" "$TAMSEL_FIXTURE_DIR/${bench}_new.exe"
  cp "$old_src/build/windows-bench/client/${bench}_winbench.exe" "$TAMSEL_FIXTURE_DIR/${bench}_old.exe"
done

# Each program on a fresh Wine server: its desktop belongs to the display it
# starts on.
on_display() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@" 2>/dev/null </dev/null | tr -d '\r'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
  for side in old new; do
    echo "== $side ($([[ $side == old ]] && echo "$base" || git rev-parse --short HEAD)), run $run, load $(cut -d' ' -f1-3 /proc/loadavg)"
    on_display "$TAMSEL_WINE64" "F:\\listening_$side.exe" "$seconds" "$turns" "$mic" |
      grep -E '^(armed|key released|push-to-talk round|utterance end|inside the task|   *beside it, a thread that only sleeps 15)' || true
    on_display node client/tests/fake_service/with_fake_service.js "$TAMSEL_WINE64" "F:\\voice_task_$side.exe" \
      reply-sound "$rounds" | grep -E '^warm replies|heard nothing' || true
  done
  # The floors under the first sound: a bare write to a held-open device,
  # and a bare short request's trip to the service (the speech request's).
  for floor in sound-floor post-floor; do
    on_display node client/tests/fake_service/with_fake_service.js "$TAMSEL_WINE64" "F:\\voice_task_new.exe" \
      "$floor" "$rounds" | grep -E '^bare |heard nothing' || true
  done
done
echo "goals: armed idle <= 0.5 % of a core for the whole process; key released -> request <= 250 ms; end of speech -> request <= 850 ms (the utterance end here is the last of its 750 ms of quiet, so <= 100 ms); reply -> first sound <= 50 ms; reply -> the line's speech <= 250 ms + the speech request"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
