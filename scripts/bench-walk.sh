#!/usr/bin/env bash
# The cleanup and deep-scan folder walks under Wine (guarded, serial and
# parallel, and a plain serial FindFirstFileExW walk) against native du -sb
# and find on the same tree. Not part of scripts/test.sh.
#
#   bash scripts/bench-walk.sh                    200,000 and 1,000,000 files
#   FILES="500000" REPS=3 bash scripts/bench-walk.sh
#
# Every figure is the best of REPS warm runs (the tree is in the page cache)
# and has the 1-minute load average beside it; the peers' figures include
# their process start-up, ours do not include Wine's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sizes=${FILES:-200000 1000000}
reps=${REPS:-5}
per_folder=500

source scripts/wine-env.sh
tamsel_winbench_setup walk walk_winbench
cp build/windows-bench/client/walk_winbench.exe "$TAMSEL_FIXTURE_DIR/"
load() { cut -d' ' -f1 /proc/loadavg; }

best_ms() {  # best wall time of reps runs of a command, in ms
  local best= i s e t
  for ((i = 0; i < reps; i++)); do
    s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N)
    t=$(( (e - s) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

# Once: a second "wineserver -p" while the first still runs exits with 2,
# which ended the script before the second tree's figures.
wineserver -p 60
for files in $sizes; do
  tree=$TAMSEL_FIXTURE_DIR/tree
  rm -rf "$tree"
  python3 - "$tree" "$files" "$per_folder" <<'PY'
import os, sys
tree, files, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(files):
    d = os.path.join(tree, "d%03d" % (i // per // 20), "e%04d" % (i // per))
    if i % per == 0:
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.bin" % i), "wb") as f:
        f.write(b"x" * (i % 97))
PY
  echo "== tree: $(find "$tree" -type f | wc -l) files, $(find "$tree" -mindepth 1 -type d | wc -l) folders; load $(cut -d' ' -f1-3 /proc/loadavg)"
  du_ms=$(best_ms du -sb "$tree"); du_load=$(load)
  find_ms=$(best_ms find "$tree" -type f); find_load=$(load)
  printf 'native du -sb\t%s ms\tload %s\n' "$du_ms" "$du_load"
  printf 'native find -type f\t%s ms\tload %s\n' "$find_ms" "$find_load"
  out=$("$TAMSEL_WINE64" 'F:\walk_winbench.exe' 'F:\tree' "$reps" 2>/dev/null | tr -d '\r')
  echo "$out"
  ms_of() { echo "$out" | awk -F'\t' -v k="$1" '$1 == k { sub(/ ms/, "", $2); print $2 }'; }
  par=$(ms_of 'guarded parallel walk')
  ser=$(ms_of 'guarded serial walk')
  plain=$(ms_of 'plain serial FindFirstFileExW walk')
  deep=$(ms_of 'deep-scan size walk, parallel')
  reads=$(ms_of 'directory reads alone, in a serial walk')
  awk -v p="$par" -v s="$ser" -v q="$plain" -v d="$deep" -v r="$reads" -v u="$du_ms" -v f="$find_ms" 'BEGIN {
    printf "guarded parallel vs plain serial walk under Wine: %.2fx as fast (target >= 1.00); vs guarded serial: %.2fx\n", q / p, s / p
    printf "guarded parallel vs native du -sb: %.3f (target >= 0.500); vs native find -type f: %.2f\n", u / p, f / p
    printf "deep-scan size walk, parallel, vs native du -sb: %.2f\n", u / d
    printf "the directory reads alone vs native du -sb: %.2f (under Wine no walk in one process passes this); guarded parallel walk vs them: %.2f\n", u / r, r / p }'
done
rm -rf "$TAMSEL_FIXTURE_DIR/tree"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
