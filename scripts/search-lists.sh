# The search benches' lists, sourced by scripts/bench-search.sh and
# scripts/bench-search-wine.sh: made by the native bench on first use and
# kept in the output folder, so the two benches measure the same names.
#   search_list <native bench> <out folder> <kind: bench|longest|system> <names>
# prints the list's path.
search_list() {
  local bench=$1 out=$2 kind=$3 n=$4 list
  [ -f "$out/list-$n.txt" ] || "$bench" generate "$n" "$out/list-$n.txt" >&2
  case $kind in
    bench) list=$out/list-$n.txt ;;
    longest)
      list=$out/longest-$n.txt
      [ -f "$list" ] || "$bench" longest-first "$out/list-$n.txt" "$list" >&2 ;;
    system)
      list=$out/system-$n.txt
      [ -f "$list" ] || "$bench" generate-system "$n" "$list" >&2 ;;
    *) echo "bench: unknown list $kind" >&2; return 2 ;;
  esac
  echo "$list"
}
