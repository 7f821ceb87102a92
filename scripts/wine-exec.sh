#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest, in the prefix that
# scripts/test.sh prepared (WINEPREFIX). Its output goes through a file: Wine's
# services and desktop process, started by the first program, would otherwise
# inherit ctest's pipe and keep ctest waiting until they exit.
out=$(mktemp)
"${TAMSEL_WINE64:-/usr/lib/wine/wine64}" "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
