#!/usr/bin/env bash
# The cleanup and deep-scan folder walks under Wine against native du -sb and
# find on the same tree. Not part of scripts/test.sh.
#
#   bash scripts/bench-walk.sh               200,000 files in 400 folders
#   FILES=500000 REPS=3 bash scripts/bench-walk.sh
#
# Every figure is the best of REPS warm runs (the tree is in the page cache);
# the peers' figures include their process start-up, ours do not include
# Wine's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
files=${FILES:-200000}
reps=${REPS:-5}
per_folder=500

source scripts/wine-env.sh
tamsel_winbench_setup walk walk_winbench
tree=$TAMSEL_FIXTURE_DIR/tree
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
cp build/windows-bench/client/walk_winbench.exe "$TAMSEL_FIXTURE_DIR/"

best_ms() {  # best wall time of reps runs of a command, in ms
  local best= i s e t
  for ((i = 0; i < reps; i++)); do
    s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N)
    t=$(( (e - s) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

echo "tree: $(find "$tree" -type f | wc -l) files, $(find "$tree" -mindepth 1 -type d | wc -l) folders; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
du_ms=$(best_ms du -sb "$tree")
find_ms=$(best_ms find "$tree" -type f)
findsize_ms=$(best_ms find "$tree" -type f -printf '%s\n')
echo "native du -sb: ${du_ms} ms"
echo "native find -type f: ${find_ms} ms"
echo "native find -type f -printf %s: ${findsize_ms} ms"
wineserver -p 60
out=$("$TAMSEL_WINE64" 'F:\walk_winbench.exe' 'F:\tree' "$reps" 2>/dev/null | tr -d '\r')
echo "$out"
ours=$(echo "$out" | awk -F'\t' '/^folderSizeBytes/ { sub(/ ms/, "", $2); print $2 }')
deep=$(echo "$out" | awk -F'\t' '/^deep-scan size walk/ { sub(/ ms/, "", $2); print $2 }')
awk -v o="$ours" -v d="$deep" -v f="$find_ms" -v u="$du_ms" 'BEGIN {
  printf "speed vs native find: folderSizeBytes %.2f, deep-scan walk %.2f (1.00 = as fast; target >= 0.50)\n", f / o, f / d
  printf "speed vs native du -sb: folderSizeBytes %.2f, deep-scan walk %.2f\n", u / o, u / d }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
