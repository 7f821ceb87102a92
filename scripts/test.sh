#!/usr/bin/env bash
# Builds everything and runs every test layer: native (sanitizers), Windows
# (under Wine, in a private prefix) and pages (headless Chromium).
# The native layer also builds every fuzz target and runs it once over its
# seeds (ctest's fuzz_<target>), so a target that stops building shows here.
# Exits non-zero when any layer fails; ends with each layer's own summary.
#
# STRESS=1 runs the Windows and page layers with every core kept busy and
# repeats them STRESS_ROUNDS times (3 unless told), then a short run of every
# fuzz target under the same load: what a flaky test needs to show itself.
#
# While working on one part: LAYERS picks the layers to run ("native windows
# pages" unless told) and ONLY a ctest regular expression of the programs to
# run (say ONLY=base). CI sets neither.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh || exit 1

jobs=$(nproc)
run_dir=$(mktemp -d /tmp/tamsel-test.XXXXXX)
summary=()
status=0
stress=${STRESS:-0}
rounds=1
load_pids=()
if [ "$stress" = 1 ]; then
  rounds=${STRESS_ROUNDS:-3}
fi
start_load() {
  [ "$stress" = 1 ] || return 0
  local i
  # At the tests' own priority, so the load competes with them for real.
  for i in $(seq "$jobs"); do
    yes >/dev/null &
    load_pids+=($!)
  done
  echo "== stress: $jobs busy loops; load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null; done
  load_pids=()
}

# The run's own sound server (scripts/wine-env.sh), stopped by its pid.
pulse_pid=
start_pulse() {
  command -v pulseaudio >/dev/null && command -v pactl >/dev/null || {
    echo "== no PulseAudio: the sound tests skip"; return 0; }
  if tamsel_start_pulse "$run_dir"; then
    pulse_pid=$TAMSEL_PULSE_PID
    echo "== PulseAudio (pid $pulse_pid): default sink tamsel_spk, default source tamsel_mic.monitor"
  else
    echo "== PulseAudio did not start (see pulse.log): the sound tests skip"
    unset PULSE_SERVER
  fi
}
stop_pulse() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  pulse_pid=
  unset PULSE_SERVER
}
trap 'stop_load; stop_pulse' EXIT

# The fresh Wine prefix takes 10-20 s to make; let it boot while we compile.
source scripts/wine-env.sh
(tamsel_wine_setup "$run_dir" "$root" >"$run_dir/wine-setup.log" 2>&1) &
wine_setup_pid=$!

layers_wanted=" ${LAYERS:-native windows pages} "
wants() { [[ "$layers_wanted" == *" $1 "* ]]; }

layer_failed() { status=1; summary+=("$1: FAILED ($2)"); }

echo "== layer check"
if layers=$(bash scripts/check-layers.sh); then
  summary+=("$layers")
else
  echo "$layers"
  layer_failed layers "an include points up"
fi

run_ctest() {  # name, preset, [command that wraps ctest...]
  local name=$1 preset=$2 log=$run_dir/ctest-$1.log
  local only=()
  [ -n "${ONLY-}" ] && only=(-R "$ONLY")
  "${@:3}" ctest --preset "$preset" -j "$jobs" "${only[@]}" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  # A skipped case says why; show it, never let it pass silently.
  local skips
  skips=$(grep -h -A1 ': Skipped$' "build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null | grep -v -e '^--$' -e ': Skipped$' | sort -u)
  [ -n "$skips" ] && { echo "== $name: skipped cases, with their reasons:"; echo "$skips"; }
  local line
  line=$(grep -E 'tests passed|No tests were found' "$log" | tail -n 1)
  summary+=("$name: ${line:-no ctest summary}")
  [ "$rc" -eq 0 ] || { status=1; failure_digest "$name" "build/$preset/Testing/Temporary/LastTest.log" "build/$preset/client"; }
}

# What failed and where the time went, kept for the end of the output: a long
# log is often seen only by its first and last lines.
failures=()
failure_digest() {  # name, ctest's full log, folder of the test programs
  local digest
  # Each failure's message up to the next line of the test framework, each
  # failed case with its time, and what ctest itself says of a program.
  # A crash names the case it was in.
  digest=$(awk '/^\[ RUN +\]/ { running = $0 }
                /^wine: Unhandled/ { print "crashed in: " running }
                /^\[  HUNG    \] where/ { n = 60; print; next }
                /: Failure$|Exception: |^\[  HUNG    \]|^wine: Unhandled|^Backtrace:|^\[  FAILED  \] .*\([0-9]+ ms\)$|^Test (Failed|Timeout)|\*\*\*(Failed|Timeout|Exception)/ { n = 8; print; next }
                n > 0 && /^\[ *([A-Z]+|-+|=+) *\]/ { n = 0 }
                n-- > 0' "$2" 2>/dev/null | head -n 120 | { python3 scripts/name-frames.py "$3" 2>/dev/null || cat; })
  failures+=("== $1: failures" "${digest:-(no failure message in $2)}")
  # The slowest cases, where a failure after a long wait shows itself.
  failures+=("== $1: slowest cases" "$(grep -hE '^\[ +(OK|FAILED) +\] .* \([0-9]+ ms\)$' "$2" 2>/dev/null |
    sed -E 's/.*\] (.*) \(([0-9]+) ms\)$/\2 ms \1/' | sort -rn | head -n 8)")
}

echo "== native build"
if ! wants native; then
  echo "(not asked for)"
elif cmake --preset native >/dev/null && cmake --build --preset native -j "$jobs"; then
  echo "== native tests"
  run_ctest native native
else
  layer_failed native "build"
fi

echo "== windows build"
if ! wants windows; then
  wait "$wine_setup_pid"
# windows-test is the same program with the assistant service on loopback,
# for the browser tests; its objects come from the compiler cache, so only
# the generated build values and the links are new work.
elif cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs" &&
     cmake --preset windows-test >/dev/null && cmake --build --preset windows-test -j "$jobs"; then
  wait "$wine_setup_pid"
  export WINEPREFIX=$run_dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  export TAMSEL_FIXTURE_DIR=$run_dir/fixture-drive TAMSEL_FIXTURE_DRIVE=F:
  export TAMSEL_WINE64=$(command -v /usr/lib/wine/wine64 || command -v wine64)
  export TAMSEL_RUN_DIR=$run_dir
  # The display's screen, kept in a file by Xvfb (-fbdir) for the screen pictures.
  mkdir -p "$run_dir/screen"
  export TAMSEL_SCREEN_FILE=$run_dir/screen/Xvfb_screen0
  real_home=$HOME real_xdg=${XDG_DATA_HOME-}
  tamsel_wine_home "$run_dir"
  # Start the prefix's services now, away from ctest's output pipe: a service
  # started by the first test would inherit the pipe and keep ctest waiting.
  # It happens on the tests' own display: the desktop process started here
  # serves every later window, and without a display no window can be made.
  # Each test program runs in a copy of this prefix (scripts/own-prefix.sh),
  # which starts its own services and desktop on the tests' display.
  start_pulse
  # What a program that has a screen and sound server of its own gets
  # (scripts/own-prefix.sh): the same screen, and its own server in place of
  # this one.
  export TAMSEL_SCREEN="-screen 0 1920x1080x24" TAMSEL_SHARED_PULSE_SERVER=${PULSE_SERVER-}
  start_load
  for round in $(seq "$rounds"); do
    echo "== windows tests (Wine, Xvfb), round $round of $rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    # A fresh wide tree each round: the walk test reads from its folders'
    # access times how far a walk got, and a walked tree keeps its marks.
    wide_tree=$(tamsel_wide_tree) || wide_tree=
    # Only the program with the quit-during-a-walk test sees it (scripts/own-prefix.sh).
    if [ -n "$wide_tree" ]; then
      export TAMSEL_WIDE_TREE_DRIVE=W: TAMSEL_WIDE_TREE_PROGRAM=win_app
    else
      unset TAMSEL_WIDE_TREE_DRIVE TAMSEL_WIDE_TREE_PROGRAM
    fi
    run_ctest windows windows xvfb-run -a -s "$TAMSEL_SCREEN -nolisten tcp -fbdir $run_dir/screen"
    [ -n "$wide_tree" ] && rm -rf "$wide_tree"
    [ "$stress" = 1 ] && summary[-1]+=" (round $round; load average at its end $(cut -d' ' -f1-3 /proc/loadavg))"
  done
  stop_load
  stop_pulse
  export HOME=$real_home
  if [ -n "$real_xdg" ]; then export XDG_DATA_HOME=$real_xdg; else unset XDG_DATA_HOME; fi
else
  wait "$wine_setup_pid"
  layer_failed windows "build"
fi

if [ -f client/ui/package.json ] && wants pages; then
  start_load
  for round in $(seq "$rounds"); do
    echo "== page tests (headless Chromium), round $round of $rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    (cd client/ui && npm test 2>&1) | tee "$run_dir/pages.log"
    rc=${PIPESTATUS[0]}
    line=$(grep -E '^# (pass|fail) ' "$run_dir/pages.log" | tr '\n' ' ')
    summary+=("pages: ${line:-no summary}")
    [ "$stress" = 1 ] && summary[-1]+=" (round $round; load average at its end $(cut -d' ' -f1-3 /proc/loadavg))"
    [ "$rc" -eq 0 ] || status=1
  done
  stop_load
fi

if [ "$stress" = 1 ] && [ -f scripts/fuzz.sh ] && command -v clang++ >/dev/null; then
  echo "== fuzz (every target, 20 s each, under load)"
  start_load
  if fuzz_log=$(bash scripts/fuzz.sh 20 all 2>&1); then
    summary+=("fuzz: $(grep -cE '^stat::number_of_executed_units' <<<"$fuzz_log") targets run, no crash")
  elif grep -q '^fuzz: unknown target all' <<<"$fuzz_log"; then
    summary+=("fuzz: not run (this scripts/fuzz.sh has no \"all\")")
  elif grep -q '^fuzz: a target did not build' <<<"$fuzz_log"; then
    echo "$fuzz_log" | tail -n 40
    layer_failed fuzz "a target did not build"
  else
    echo "$fuzz_log" | tail -n 40
    layer_failed fuzz "a target found a crash"
  fi
  stop_load
fi

rm -rf "$run_dir"
[ "${#failures[@]}" -gt 0 ] && { echo; printf '%s\n' "${failures[@]}"; }
echo
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
