#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs them.
#
#   bash scripts/fuzz.sh [seconds] [target]   one target (default: 600 s, reply_safety)
#   bash scripts/fuzz.sh <seconds> all        every target, that long each
#   FUZZ_BUILT=1 bash scripts/fuzz.sh ...     one target as last built
#
# Each target's corpus grows in build/fuzz/<target>-corpus, seeded from
# client/fuzz/corpus/<target>; crashes land in build/fuzz/<target>-artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

seconds=${1:-600}
target=${2:-reply_safety}
out=build/fuzz

# The targets, each with the longest input libFuzzer makes for it and whether
# its input is JSON text: client/fuzz/targets.txt, which the build reads too.
declare -A max_len json
all_targets=()
while read -r name len kind; do
  all_targets+=("$name")
  max_len[$name]=$len
  json[$name]=${kind:-}
done < <(sed -e 's/#.*//' client/fuzz/targets.txt | awk 'NF')

# The fuzz preset: clang, the sanitizers and libFuzzer's coverage over the
# whole host build; each target links the libraries, as the test command's
# build of the same targets does (there it runs once over its seeds).
build() {
  local targets=()
  for t in "$@"; do
    [ -n "${max_len[$t]-}" ] || { echo "fuzz: unknown target $t" >&2; exit 2; }
    targets+=("${t}_fuzz")
  done
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "${FUZZ_COMPILE_JOBS:-$(nproc)}" --target "${targets[@]}"
}

run() {
  local t=$1 extra=() seeds=()
  mkdir -p "$out/$t-corpus" "$out/$t-artifacts"
  [ -d "client/fuzz/corpus/$t" ] && seeds+=("client/fuzz/corpus/$t")
  if [ "${json[$t]}" = json ]; then
    [ -f "$out/json-seeds/.done" ] || { python3 client/fuzz/json_seeds.py "$out/json-seeds" && touch "$out/json-seeds/.done"; }
    extra+=(-len_control=0)
    seeds+=("$out/json-seeds")
  fi
  "$out/${t}_fuzz" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10 -rss_limit_mb=2048 \
    "${extra[@]}" -artifact_prefix="$out/$t-artifacts/" -print_final_stats=1 \
    "$out/$t-corpus" "${seeds[@]}"
}

if [ "$target" = all ]; then
  build "${all_targets[@]}" || { echo "fuzz: a target did not build" >&2; exit 2; }
  # Every target runs even after one fails; the script fails when any did.
  failed=()
  for t in "${all_targets[@]}"; do echo "== fuzz $t (${seconds} s)"; run "$t" || failed+=("$t"); done
  if ((${#failed[@]})); then echo "fuzz: findings in ${failed[*]} (see $out/<target>-artifacts)" >&2; exit 1; fi
  echo "fuzz: ${#all_targets[@]} targets, no findings"
else
  # FUZZ_BUILT=1 runs the target as last built (long runs side by side).
  [ "${FUZZ_BUILT:-0}" = 1 ] && [ -x "$out/${target}_fuzz" ] || build "$target"
  run "$target"
fi
