#!/usr/bin/env bash
# Refuses includes that point up the layers of client/src:
#   base/ includes nothing of ours outside base/;
#   nothing outside app/ includes app/;
#   no two subsystem folders include each other.
# Prints each offending include as file:line: include, and exits 1 on any.
set -uo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)/client/src}
cd "$src" || exit 2

# folder, file:line, included folder, one row per include of our own headers
rows=$(grep -rnE --include='*.h' --include='*.cpp' --include='*.in' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' . |
  sed -E 's|^\./([^/]+)/([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"(([^"/]+)/[^"]*)".*|\1 \1/\2:\3 \5 \4|')

bad=0
while read -r folder where target header; do
  [ -n "$folder" ] || continue
  if [ "$folder" = base ] && [ "$target" != base ]; then
    echo "$where: includes \"$header\": base/ may include only base/"; bad=1
  elif [ "$target" = app ] && [ "$folder" != app ]; then
    echo "$where: includes \"$header\": nothing outside app/ includes app/"; bad=1
  fi
done <<<"$rows"

# Subsystem folders that include each other.
edges=$(awk '$1 != $3 && $1 != "base" && $1 != "app" && $3 != "base" && $3 != "app" {print $1, $3}' <<<"$rows" | sort -u)
while read -r a b; do
  [ -n "$a" ] || continue
  if grep -qx "$b $a" <<<"$edges" && [[ "$a" < "$b" ]]; then
    echo "$a/ and $b/ include each other:"
    awk -v a="$a" -v b="$b" '($1 == a && $3 == b) || ($1 == b && $3 == a) {print "  " $2 ": includes \"" $4 "\""}' <<<"$rows"
    bad=1
  fi
done <<<"$edges"

if [ "$bad" -ne 0 ]; then
  echo "layers: FAILED"
  exit 1
fi
echo "layers: ok ($(wc -l <<<"$rows") includes checked)"
