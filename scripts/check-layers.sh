#!/usr/bin/env bash
# Checks the includes between the folders of client/src against the floors
# table (client/layers.txt, which the build reads too):
#   an include from one folder into another is allowed only when the
#   including folder's line names the other;
#   a folder of client/src without a line is refused, so is a line naming a
#   folder that has none;
#   no cycle of any length, through the includes or the table itself.
# Prints each offending include as file:line (relative to the source folder)
# and exits 1 on any; the last line is the verdict.
#
#   bash scripts/check-layers.sh [source folder [table]]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src=${1:-$root/client/src}
table=${2:-$(dirname "$src")/layers.txt}
[ -f "$table" ] || { echo "no floors table at $table"; exit 2; }
table_name=$table
[ "$table" = "$root/client/layers.txt" ] && table_name=client/layers.txt
table=$(cd "$(dirname "$table")" && pwd)/$(basename "$table")
cd "$src" || exit 2

# folder, file:line, included folder, header: one row per include of a header
# under a folder ("x/y.h"), in file order.
rows=$(grep -rnE --include='*.h' --include='*.cpp' --include='*.in' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' . |
  sed -E 's|^\./([^/]+)/([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"(([^"/]+)/[^"]*)".*|\1 \1/\2:\3 \5 \4|' |
  sort -t' ' -k2,2V)
folders=$(find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)

awk -v table_name="$table_name" -v folder_list="$folders" '
function fail(text) { print text; bad = 1 }
function edge(a, b, how) {
  if ((a, b) in has) return
  has[a, b] = 1
  adj[a, ++deg[a]] = b
  if (!(a in node)) { node[a] = 1; order[++nodes] = a }
  if (!(b in node)) { node[b] = 1; order[++nodes] = b }
}
function allowed(f,   i, s) {
  if (!(f in deps) || deps[f] == "") return "nothing of ours outside it"
  s = ""
  for (i = 1; i <= ndep[f]; i++) s = s (i > 1 ? ", " : "") dep[f, i] "/"
  return s
}
function why(a, b) {
  if ((a, b) in first)
    return "  " first[a, b] ": includes \"" firstHeader[a, b] "\"" (count[a, b] > 1 ? " (and " (count[a, b] - 1) " more)" : "")
  return "  " table_name ":" line[a] ": " a "/ may include " b "/"
}
# Depth first over the folder graph; an edge back to a folder on the path
# closes a cycle, printed with what makes each of its arrows.
function visit(u,   i, k, v, path, text) {
  state[u] = 1; stack[++depth] = u
  for (i = 1; i <= deg[u]; i++) {
    v = adj[u, i]
    if (state[v] == 1) {
      for (k = depth; stack[k] != v; k--) {}
      path = ""; text = ""
      for (; k <= depth; k++) {
        path = path stack[k] "/ -> "
        text = text "\n" why(stack[k], k < depth ? stack[k + 1] : v)
      }
      fail("cycle: " path v "/" text)
    } else if (!state[v]) {
      visit(v)
    }
  }
  depth--; state[u] = 2
}
FNR == NR {
  text = $0; sub(/#.*/, "", text)
  if (text ~ /^[[:space:]]*$/) next
  if (!match(text, /^[[:space:]]*[A-Za-z0-9_]+[[:space:]]*:/)) {
    fail(table_name ":" FNR ": not a \"folder: folders it may include\" line"); next
  }
  f = substr(text, RSTART, RLENGTH - 1); gsub(/[[:space:]]/, "", f)
  if (f in deps) { fail(table_name ":" FNR ": a second line for " f "/"); next }
  deps[f] = substr(text, RSTART + RLENGTH); line[f] = FNR; listed[++nlisted] = f
  if (!(f in node)) { node[f] = 1; order[++nodes] = f }
  n = split(deps[f], names, /[[:space:]]+/)
  for (i = 1; i <= n; i++) if (names[i] != "") { dep[f, ++ndep[f]] = names[i]; allow[f, names[i]] = 1 }
  next
}
{
  folder = $1; where = $2; target = $3; header = $4
  if (!(target in deps) && !(target in isdir)) next  # not a folder of ours
  checked++
  if (folder == target) next
  if (!((folder, target) in first)) { first[folder, target] = where; firstHeader[folder, target] = header }
  count[folder, target]++
  if (!(folder in deps))
    fail(where ": includes \"" header "\": " folder "/ has no line in " table_name)
  else if (!((folder, target) in allow))
    fail(where ": includes \"" header "\": " folder "/ may include only " allowed(folder))
  includes[++nincludes] = folder SUBSEP target
}
BEGIN {
  n = split(folder_list, names, "\n")
  for (i = 1; i <= n; i++) if (names[i] != "") { isdir[names[i]] = 1; dirs[++ndirs] = names[i] }
}
END {
  for (i = 1; i <= nlisted; i++) {
    f = listed[i]
    for (k = 1; k <= ndep[f]; k++) {
      if (!(dep[f, k] in deps)) fail(table_name ":" line[f] ": " f "/ names " dep[f, k] "/, which has no line")
      edge(f, dep[f, k])
    }
  }
  for (i = 1; i <= ndirs; i++) if (!(dirs[i] in deps)) missing = missing " " dirs[i] "/"
  if (missing != "") fail("folders of the source tree without a line in " table_name ":" missing)
  for (i = 1; i <= nincludes; i++) { split(includes[i], ab, SUBSEP); edge(ab[1], ab[2]) }
  for (i = 1; i <= nodes; i++) if (!state[order[i]]) visit(order[i])
  if (bad) { print "layers: FAILED"; exit 1 }
  printf "layers: ok (%d includes checked)\n", checked
}
' "$table" - <<<"$rows"
