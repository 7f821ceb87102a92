#!/usr/bin/env bash
# The overlays' frame costs under Wine on an Xvfb screen of the script's own
# (1920x1080), each overlay shown alone in one state at a time: the glow with
# its pill and alone, the HUD ready, listening, muted and working, the buddy
# still, following, listening and thinking (each drawing thread's CPU time,
# which Wine reads from /proc, and the process's beside it), three
# annotations drawn frame by frame, and what each thread does while nothing
# is shown. The same bench is built a second time over an older build's
# overlays (main unless told) and run in the same run, in turns; the table
# sets the two side by side with the load average beside each figure. Not
# part of scripts/test.sh.
#
#   bash scripts/bench-overlay.sh                 # 30 s a figure, one run
#   SECONDS_EACH=10 RUNS=3 bash scripts/bench-overlay.sh
#   OLD_REF=some-branch bash scripts/bench-overlay.sh   # the older build from that commit
#   OLD=/path/to/overlay_winbench.exe bash scripts/bench-overlay.sh   # or one already built
#   OLD_REF= bash scripts/bench-overlay.sh        # this build alone
#   ONLY=annotations bash scripts/bench-overlay.sh
#   ONLY=pushes bash scripts/bench-overlay.sh     # one push's cost by window size, and
#                                                 # a hide and show for a picture
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${SECONDS_EACH:-30}
runs=${RUNS:-1}
only=${ONLY:-}
old_ref=${OLD_REF-main}

source scripts/wine-env.sh
tamsel_winbench_setup overlay overlay_winbench

# The older build: that commit's overlay sources and headers, and this bench
# program (which uses only what both builds have), compiled with this build's
# commands and linked with this build's other libraries (which call the
# overlays through functions whose signatures both builds share).
if [[ -z ${OLD:-} && -n $old_ref ]]; then
  old_src=$TAMSEL_BENCH_RUN_DIR/old-src
  old_obj=$TAMSEL_BENCH_RUN_DIR/old-obj
  mkdir -p "$old_src" "$old_obj"
  git -C "$root" archive "$old_ref" client/src | tar -x -C "$old_src"
  echo "building the bench over the overlays of $old_ref ($(git -C "$root" rev-parse --short "$old_ref"))"
  here=$root/client/src
  there=$old_src/client/src
  commands=$(ninja -C build/windows-bench -t commands overlay_winbench)
  objects=()
  while IFS= read -r cmd; do
    obj=$(sed -E 's/.* -o ([^ ]+) -c .*/\1/' <<<"$cmd")
    src=$(sed -E 's/.* -c ([^ ]+)$/\1/' <<<"$cmd")
    new_obj=$old_obj/$(basename "$obj")
    new_src=$src
    [[ $src == "$here"/* ]] && new_src=$there/${src#"$here"/}
    [[ -f $new_src ]] || continue  # a file the older build does not have
    cmd=${cmd//-I$here /-I$there }
    cmd=${cmd/ -o $obj / -o $new_obj }
    cmd=${cmd/ -c $src/ -c $new_src}
    cmd=${cmd/-MF $obj.d/-MF $new_obj.d}
    (cd build/windows-bench && eval "$cmd")
    [[ $obj == *overlay_winbench* ]] || objects+=("$new_obj")
  done < <(grep -E 'tamsel_overlay\.dir/|overlay_winbench\.dir/' <<<"$commands" | grep -- ' -c ')
  rm -f "$old_obj/libtamsel_overlay.a"
  x86_64-w64-mingw32-ar qc "$old_obj/libtamsel_overlay.a" "${objects[@]}"
  link=$(grep -E ' -o client/overlay_winbench\.exe' <<<"$commands")
  link=${link//client\/CMakeFiles\/overlay_winbench.dir\/bench\/overlay_winbench.cpp.obj/$old_obj\/overlay_winbench.cpp.obj}
  link=${link//client\/libtamsel_overlay.a/$old_obj\/libtamsel_overlay.a}
  link=${link/-o client\/overlay_winbench.exe/-o $old_obj\/overlay_winbench.exe}
  link=${link//--out-implib,client\/liboverlay_winbench.dll.a/--out-implib,$old_obj\/liboverlay_winbench.dll.a}
  (cd build/windows-bench && eval "$link")
  OLD=$old_obj/overlay_winbench.exe
fi
cp build/windows-bench/client/overlay_winbench.exe "$TAMSEL_FIXTURE_DIR/"
builds=(overlay_winbench)
if [[ -n ${OLD:-} ]]; then
  cp "$OLD" "$TAMSEL_FIXTURE_DIR/overlay_winbench_old.exe"
  builds+=(overlay_winbench_old)
fi

out=$TAMSEL_BENCH_RUN_DIR/figures
: >"$out"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
  for build in "${builds[@]}"; do
    # A fresh Wine server each run: its desktop belongs to the display it
    # started on.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
      "$TAMSEL_WINE64" "F:\\$build.exe" "$seconds" $only 2>/dev/null </dev/null | tr -d '\r' |
      while IFS= read -r line; do
        if [[ $line == state$'\t'* ]]; then
          printf '%s\t%s\t%s\n' "$run" "$build" "${line#state$'\t'}" >>"$out"
        else
          echo "$line"
        fi
      done
  done
done

# One row a state and run: this build's figures, then the older build's.
awk -F'\t' -v OFS='\t' '
  { key = $1 SUBSEP $3; if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    fig[key, $2] = sprintf("%6s %% thread %6s %% process %6s fr/s %6s wake/s (load %s)", $4, $5, $6, $7, $10) }
  END {
    printf "%-4s %-28s | %-78s | %s\n", "run", "state", "this build", "older build"
    for (i = 1; i <= n; ++i) {
      split(order[i], k, SUBSEP)
      printf "%-4s %-28s | %-78s | %s\n", k[1], k[2], fig[order[i], "overlay_winbench"], fig[order[i], "overlay_winbench_old"]
    }
  }' "$out"
echo "targets: glow with pill at 30 frames/s <= 3 % of a core; HUD <= 3 ms a frame; buddy at 60 frames/s <= 6 ms a frame; 3 annotations <= 15 ms a frame; still or hidden: no frames, no 1 ms period held"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
