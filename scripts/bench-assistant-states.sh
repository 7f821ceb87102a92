#!/usr/bin/env bash
# What the assistant costs in each state in the real program under Wine
# (client/bench/assistant_states.js): tamsel.exe and its Wine server in % of
# one core, armed and idle, in conversation mode listening to a quiet room,
# waiting on the service and in the live session, with the load average
# beside each figure; this tree's windows-test build beside an older
# revision's (main unless told), taking turns run by run, each on an Xvfb at
# 1920x1080 and the script's own PulseAudio. The program's service port is
# fixed by its build, so the script waits for the port's lock as the browser
# tests do. Not part of scripts/test.sh.
#
#   bash scripts/bench-assistant-states.sh
#   BASE=<git revision> RUNS=2 SECONDS_PER_STATE=20 bash scripts/bench-assistant-states.sh
#   OLD_TREE=<folder>   # an export of BASE built here before: kept, not rebuilt
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
base=${BASE:-main}
runs=${RUNS:-1}
seconds=${SECONDS_PER_STATE:-20}

cmake --preset windows-test >/dev/null
cmake --build --preset windows-test -j3 >/dev/null
keep_old=${OLD_TREE:+1}
old_src=${OLD_TREE:-$(mktemp -d /tmp/tamsel-states-base.XXXXXX)}
if [[ -z $keep_old ]]; then
  git archive "$base" | tar -x -C "$old_src"
  # The older tree's pages come with its build; its own page harness is not needed.
fi
(cd "$old_src" && cmake --preset windows-test >/dev/null && cmake --build --preset windows-test -j3 >/dev/null)

source scripts/wine-env.sh
run_dir=$(mktemp -d /tmp/tamsel-states-bench.XXXXXX)
tamsel_wine_setup "$run_dir" "$PWD" >/dev/null 2>&1
export TAMSEL_RUN_DIR=$run_dir
tamsel_start_pulse "$run_dir"
trap 'wineserver -k 2>/dev/null || true; kill "$TAMSEL_PULSE_PID" 2>/dev/null; rm -rf "$run_dir"; [[ -n $keep_old ]] || rm -rf "$old_src"' EXIT

out=$run_dir/figures
: >"$out"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
  for side in old new; do
    exe=$root/build/windows-test/client/tamsel.exe
    name="this tree ($(git rev-parse --short HEAD))"
    if [[ $side == old ]]; then
      exe=$old_src/build/windows-test/client/tamsel.exe
      name="$base ($(git rev-parse --short "$base"))"
    fi
    echo "== $name, run $run, load $(cut -d' ' -f1-3 /proc/loadavg)"
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    TAMSEL_EXE=$exe xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
      flock /tmp/tamsel-port47613.lock node client/bench/assistant_states.js "$side" "$seconds" </dev/null |
      while IFS= read -r line; do
        if [[ $line == state$'\t'* ]]; then printf '%s\t%s\n' "$run" "${line#state$'\t'}" >>"$out"; fi
        echo "$line"
      done
  done
done

# One row a state and run: the older build's figures, then this tree's.
awk -F'\t' '
  { key = $1 SUBSEP $3; if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    fig[key, $2] = sprintf("%6s %% + %6s %% (load %s)", $4, $5, $6) }
  END {
    printf "%-4s %-44s | %-52s | %s\n", "run", "state (tamsel.exe + wineserver)", "older build", "this tree"
    for (i = 1; i <= n; ++i) {
      split(order[i], k, SUBSEP)
      printf "%-4s %-44s | %-52s | %s\n", k[1], k[2], fig[order[i], "old"], fig[order[i], "new"]
    }
  }' "$out"
echo "goals: every listening or waiting state <= 5 % of a core together; armed and idle <= 0.5 % together"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
