#!/usr/bin/env bash
# The file index and name search side by side with plocate, fzf --filter,
# grep and rg on the same generated names. Not part of scripts/test.sh.
#
#   bash scripts/bench-search.sh                 1 and 5 million names, three lists
#   SIZES="200000" REPS=10 bash scripts/bench-search.sh
#   LISTS="system" bash scripts/bench-search.sh  some of the lists: "bench" (the
#       generator's walk order), "longest" (the same names, longest first),
#       "system" (long names under a few deep folders first, then short user files)
#   LIST=/path/to/paths.txt bash scripts/bench-search.sh   any list of paths
#   PEERS_ONLY=1 ...                             the peers' figures alone
#   BENCH=/tmp/old_file_search_bench ...         a given build of the bench
#
# Each peer is a fresh process per query (its start-up is in its figure); ours
# is a call on the resident index, which is how the program answers the page.
set -euo pipefail
# grep's case-blind match folds non-ASCII letters only in a UTF-8 locale.
export LC_ALL=C.UTF-8
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sizes=${SIZES:-"1000000 5000000"}
lists=${LISTS:-"bench longest system"}
# Each query class runs REPS times on each thread count: enough that its p95
# is decided by the slowest tenth of its calls rather than by the one call
# that met a busy moment of the machine.
reps=${REPS:-200}
peer_reps=${PEER_REPS:-7}
out=${OUT:-/tmp/tamsel-search-bench}
mkdir -p "$out"

missing=()
for p in plocate fzf ripgrep grep; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "bench: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# BENCH: an already built file_search_bench (e.g. a copy of an older build,
# to set two versions side by side on the same lists).
if [ -n "${BENCH:-}" ]; then
  bench=$BENCH
else
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMSEL_SANITIZE=OFF -DTAMSEL_BENCHMARKS=ON >/dev/null
  cmake --build build/bench -j3 --target file_search_bench >/dev/null
  bench=build/bench/client/file_search_bench
fi

# Milliseconds of one command, as p50/p95/max over peer_reps runs.
time_cmd() {
  local times=() i s e
  for ((i = 0; i < peer_reps; i++)); do
    # Into a real file: grep stops at the first match when it sees /dev/null.
    s=$(date +%s%N); "$@" >"$out/peer-output" 2>&1 || true; e=$(date +%s%N)
    times+=($(( (e - s) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$peer_reps" '
    { v[NR] = $1 }
    END { p50 = v[int((n - 1) * 0.5 + 1.5)]; p95 = v[int((n - 1) * 0.95 + 1.5)];
          printf "%.1f\t%.1f\t%.1f", p50 / 1000, p95 / 1000, v[n] / 1000 }'
}

# query kind | text (tokens ANDed). Every peer gets every token: plocate and
# fzf take them as they are, grep and rg as a pipeline of one filter per
# token, as a user would type it.
queries=(
  "no match, 4 letters|qzxj"
  "no match, 5 letters|gizmo"
  "no match, 6 letters|qzxjvw"
  "no match, common pairs|tedup"
  "rare|marzipan"
  "common, 1 letter|e"
  "common, 2 letters|in"
  "common word|report"
  "two tokens|report 2019"
  "two tokens, 2nd rare|e quokka"
  "non-ASCII|отчёт"
  "exact name|readme.txt"
  "long, no match|api-ms-win-zebra-nothing"
)

# A pipeline of one fixed-string, case-blind filter per token; the last one
# counts.
token_pipeline() {  # tool names.txt token...
  local tool=$1 list=$2
  shift 2
  local last=$(($# + 1)) cmd i
  # Inside sh: $1 is the list, $2 .. $last the tokens.
  if ((last == 2)); then
    cmd="$tool -F -i -c -- \"\$2\" \"\$1\""
  else
    cmd="$tool -F -i -- \"\$2\" \"\$1\""
    for ((i = 3; i < last; i++)); do cmd+=" | $tool -F -i -- \"\${$i}\""; done
    cmd+=" | $tool -F -i -c -- \"\${$last}\""
  fi
  sh -c "$cmd" sh "$list" "$@"
}

# fzf takes seconds a query at several million names; above FZF_MAX_NAMES
# (default 10 million) its column says it was skipped.
fzf_time() {  # text names.txt count
  if (($3 > ${FZF_MAX_NAMES:-10000000})); then
    printf 'skipped\t-\t-'
  else
    time_cmd sh -c 'fzf --filter="$1" <"$2" | head -n 200' sh "$1" "$2"
  fi
}

run_one() {  # list file, label
  local list=$1 label=$2
  local dir=$out/$label
  mkdir -p "$dir"
  "$bench" split "$list" "$dir"
  echo "## $label: $(wc -l <"$list") names; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  rm -f "$dir/ours-hits.tsv"
  [ -n "${PEERS_ONLY:-}" ] || HITS_FILE="$dir/ours-hits.tsv" "$bench" run "$list" "$reps"
  echo
  local s e
  s=$(date +%s%N)
  /usr/sbin/plocate-build -p -l no "$dir/posix.txt" "$dir/plocate.db"
  e=$(date +%s%N)
  echo "plocate-build from the plain list: $(( (e - s) / 1000000 )) ms, database $(stat -c %s "$dir/plocate.db") bytes ($(awk -v b="$(stat -c %s "$dir/plocate.db")" -v n="$(wc -l <"$list")" 'BEGIN{printf "%.1f", b/n}') B/name on disk)"
  echo
  printf 'peer query\ttext\tplocate -b -i -l 200 p50/p95/max ms\tfzf --filter p50/p95/max\tgrep -F -i (per token) p50/p95/max\trg -F -i (per token) p50/p95/max\tload\n'
  local q kind text names
  names=$(wc -l <"$list")
  for q in "${queries[@]}"; do
    kind=${q%%|*}; text=${q#*|}
    # shellcheck disable=SC2086
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$text" \
      "$(time_cmd plocate -d "$dir/plocate.db" -b -i -l 200 $text)" \
      "$(fzf_time "$text" "$dir/names.txt" "$names")" \
      "$(time_cmd token_pipeline grep "$dir/names.txt" $text)" \
      "$(time_cmd token_pipeline rg "$dir/names.txt" $text)" \
      "$(cut -d' ' -f1 /proc/loadavg)"
  done
  echo
  if [ -f "$dir/ours-hits.tsv" ]; then
    # Every hit, uncapped, against grep's count of the same names.
    local equal=0 all=0 ours grep_count
    for q in "${queries[@]}"; do
      text=${q#*|}
      ours=$(awk -F'\t' -v t="$text" '$1 == t { print $2 " " $3 }' "$dir/ours-hits.tsv")
      # shellcheck disable=SC2086
      grep_count=$(token_pipeline grep "$dir/names.txt" $text || true)
      all=$((all + 1))
      if [ "$ours" = "$grep_count $grep_count" ]; then equal=$((equal + 1)); else echo "hits differ from grep's: '$text' ours (8 and 1 threads) $ours, grep $grep_count"; fi
    done
    echo "hit counts equal grep's, on 8 threads and on 1: $equal of $all queries"
    echo
  fi
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
}

if [ -n "${LIST:-}" ]; then
  run_one "$LIST" "$(basename "$LIST" .txt)"
  exit 0
fi
source scripts/search-lists.sh
for n in $sizes; do
  for kind in $lists; do
    list=$(search_list "$bench" "$out" "$kind" "$n")
    run_one "$list" "$kind-$n"
  done
done
