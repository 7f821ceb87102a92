#!/usr/bin/env bash
# How long quitting the real program takes under Wine in each state of the
# assistant (client/bench/quit_times.js): the tray's Quit and the session's
# end taking turns, ROUNDS quits a state (10 unless told); for each state and
# way, the median and the worst time from the program hearing the quit to the
# end of the process, and to its log's last line, with the quits whose log
# named something left running and the load average beside. This tree's
# windows-test build and an older revision's (main unless told), built from a
# worktree of that revision in a build folder of its own, each on an Xvfb at
# 1920x1080 and the script's own PulseAudio. The program's service port is
# fixed by its build, so the script waits for the port's lock as the browser
# tests do. Not part of scripts/test.sh.
#
#   bash scripts/bench-quit.sh
#   BASE=<git revision> ROUNDS=4 bash scripts/bench-quit.sh
#   OLD_TREE=<folder>   # a checkout of BASE built here before: kept, not rebuilt
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
base=${BASE:-main}
rounds=${ROUNDS:-10}

cmake --preset windows-test >/dev/null
cmake --build --preset windows-test -j3 >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows -j3 --target tamsel_quit_from_tray >/dev/null
keep_old=${OLD_TREE:+1}
old_src=${OLD_TREE:-$(mktemp -d /tmp/tamsel-quit-base.XXXXXX)}
if [[ -z $keep_old ]]; then
  rmdir "$old_src"
  git worktree add --detach "$old_src" "$base" >/dev/null
fi
(cd "$old_src" && cmake --preset windows-test >/dev/null && cmake --build --preset windows-test -j3 >/dev/null)

source scripts/wine-env.sh
run_dir=$(mktemp -d /tmp/tamsel-quit-bench.XXXXXX)
tamsel_wine_setup "$run_dir" "$PWD" >/dev/null 2>&1
export TAMSEL_RUN_DIR=$run_dir
export TAMSEL_QUIT_FROM_TRAY=$root/build/windows/client/tamsel_quit_from_tray.exe
tamsel_start_pulse "$run_dir"
trap 'wineserver -k 2>/dev/null || true; kill "$TAMSEL_PULSE_PID" 2>/dev/null; rm -rf "$run_dir"; [[ -n $keep_old ]] || git worktree remove --force "$old_src"' EXIT

out=$run_dir/figures
: >"$out"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for side in old new; do
  exe=$root/build/windows-test/client/tamsel.exe
  name="this tree ($(git rev-parse --short HEAD))"
  if [[ $side == old ]]; then
    exe=$old_src/build/windows-test/client/tamsel.exe
    name="$base ($(git -C "$old_src" rev-parse --short HEAD))"
  fi
  echo "== $name, load $(cut -d' ' -f1-3 /proc/loadavg)"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  TAMSEL_EXE=$exe xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    flock /tmp/tamsel-port47613.lock node client/bench/quit_times.js "$side" "$rounds" </dev/null |
    while IFS= read -r line; do
      if [[ $line == quit$'\t'* ]]; then printf '%s\n' "${line#quit$'\t'}" >>"$out"; fi
      echo "$line"
    done
done

# One row a state and way: the older build's figures, then this tree's.
awk -F'\t' '
  function median(list, n,   a, i, j, t) {
    split(list, a, " "); n = length(a)
    for (i = 2; i <= n; ++i) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; --j) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function worst(list,   a, i, m) { split(list, a, " "); m = a[1]; for (i in a) if (a[i] + 0 > m + 0) m = a[i]; return m }
  { key = $2 SUBSEP $3; if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    gone[key, $1] = gone[key, $1] " " $4; logged[key, $1] = logged[key, $1] " " $5
    count[key, $1]++; if ($6 != "-") left[key, $1]++; load[key, $1] = $7 }
  function cell(k, s) {
    if (!count[k, s]) return "-"
    return sprintf("%5d / %5d ms (log %5d / %5d), %2d of %2d left threads, load %s", median(gone[k, s]), worst(gone[k, s]),
                   median(logged[k, s]), worst(logged[k, s]), left[k, s] + 0, count[k, s], load[k, s])
  }
  END {
    printf "%-50s %-10s | %-82s | %s\n", "state", "way", "older build: median / worst", "this tree: median / worst"
    for (i = 1; i <= n; ++i) {
      split(order[i], k, SUBSEP)
      printf "%-50s %-10s | %-82s | %s\n", k[1], k[2], cell(order[i], "old"), cell(order[i], "new")
    }
  }' "$out"
echo "goal: the process gone within 1000 ms of the quit in every state (armed and idle within 500 ms), nothing left running"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
