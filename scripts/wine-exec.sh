#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest, in the prefix that
# scripts/test.sh prepared (WINEPREFIX). Its output goes through a file: Wine's
# services and desktop process, started by the first program, would otherwise
# inherit ctest's pipe and keep ctest waiting until they exit.
out=$(mktemp)
"${TAMSEL_WINE64:-/usr/lib/wine/wine64}" "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
# A program (or one it started) that crashed fails the entry whatever status
# Wine gave it: a crash on a thread other than the main one can end with 0.
if [ "$rc" -eq 0 ] && grep -q '^wine: Unhandled' "$out"; then
  echo "wine-exec: a program crashed (\"wine: Unhandled\" above); the entry fails"
  rc=3
fi
rm -f "$out"
exit $rc
