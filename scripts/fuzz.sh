#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs one of them. Not part of scripts/test.sh.
#
#   bash scripts/fuzz.sh [seconds] [target]     (default: 600 s, reply_safety)
#
# The corpus grows in build/fuzz/<target>-corpus, seeded from client/fuzz/corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

seconds=${1:-600}
target=${2:-reply_safety}
out=build/fuzz
mkdir -p "$out/$target-corpus" "$out/$target-artifacts"

# The portable sources each target needs; nothing that includes windows.h.
case "$target" in
  reply_safety) sources=(client/src/assistant/agent_reply.cpp client/src/agent/safety.cpp client/src/base/text.cpp) ;;
  *) echo "fuzz: unknown target $target" >&2; exit 2 ;;
esac

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I client/src "client/fuzz/${target}_fuzz.cpp" "${sources[@]}" -o "$out/${target}_fuzz"

"$out/${target}_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/$target-artifacts/" -print_final_stats=1 \
  "$out/$target-corpus" client/fuzz/corpus
