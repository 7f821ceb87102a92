#!/usr/bin/env bash
# Runs one Windows test program (or the browser tests) in a prefix of its own,
# copied from the booted prefix that scripts/test.sh prepared. ctest runs the
# programs side by side: in one prefix they would share the roaming folder, the
# registry, the system folder and the desktop, and one program's test could
# see another's files and windows.
#
#   scripts/own-prefix.sh <name> <command...>
#
# A copy takes a moment where booting takes many seconds: the program files of
# the Windows folder are hard links (nothing rewrites them in place; the
# tests that stand in for a system program rename it aside first), everything
# else is a real copy. Each copy has its own wineserver, desktop and F: drive.
# Without TAMSEL_RUN_DIR (a program run by hand) the command runs as it is.
set -uo pipefail
name=$1
shift
if [ -z "${TAMSEL_RUN_DIR-}" ] || [ -z "${WINEPREFIX-}" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
  exec "$@"
fi
# Where ctest found that the machine can make them (TAMSEL_OWN_WORLD=1, set
# by client/CMakeLists.txt), each program also gets a screen and a sound
# server of its own, so none waits for another's turn at them: windows, the
# pointer and the keyboard focus are the screen's, and what one program
# plays, another would record. Elsewhere ctest has them take turns.
base=$WINEPREFIX
own=$TAMSEL_RUN_DIR/prefixes/$name
rm -rf "$own"
mkdir -p "$own"
cp -al "$base/." "$own/prefix" || exit 1
# Real copies of everything that is not a program file, in a few cp runs (a
# process per file costs minutes on a loaded machine).
(cd "$base" && find . -type f ! -iname '*.dll' ! -iname '*.exe' ! -iname '*.sys' ! -iname '*.drv' \
    ! -iname '*.ocx' ! -iname '*.acm' ! -iname '*.cpl' ! -iname '*.tlb' ! -iname '*.ax' -print0 |
  xargs -0 -r cp -p --remove-destination --parents -t "$own/prefix") || exit 1
# The wide tree (drive W:) keeps in its folders' access times how far a walk
# got; any other program that walks every fixed drive (the file index does)
# would leave its marks there too. Only the program named to read them sees it.
if [ "$name" != "${TAMSEL_WIDE_TREE_PROGRAM-}" ]; then
  rm -f "$own/prefix/dosdevices/w:"
  unset TAMSEL_WIDE_TREE_DRIVE
fi
mkdir -p "$own/fixture-drive"
ln -sfn "$own/fixture-drive" "$own/prefix/dosdevices/f:"
mkdir -p "$own/home/.local/share"
# Wine's recycle bin lives in the Linux trash under HOME: one per copy too.
export WINEPREFIX=$own/prefix TAMSEL_FIXTURE_DIR=$own/fixture-drive
export HOME=$own/home XDG_DATA_HOME=$own/home/.local/share
xvfb_pid= pulse_pid=
end_world() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  pulse_pid= xvfb_pid=
}
trap end_world EXIT
trap 'end_world; exit 143' TERM INT
if [ "${TAMSEL_OWN_WORLD-}" = 1 ] && [ -n "${DISPLAY-}" ]; then
  # Xvfb names the display it took once it serves it.
  mkdir -p "$own/screen"
  mkfifo "$own/display"
  # shellcheck disable=SC2086  # the screen's size is several arguments
  Xvfb -displayfd 3 ${TAMSEL_SCREEN:--screen 0 1920x1080x24} -nolisten tcp -fbdir "$own/screen" \
    3>"$own/display" </dev/null >"$own/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r number <"$own/display"
  if [ -z "$number" ]; then
    echo "own-prefix: no screen of its own for $name:"
    cat "$own/xvfb.log"
    exit 1
  fi
  export DISPLAY=:$number TAMSEL_SCREEN_FILE=$own/screen/Xvfb_screen0
fi
if [ "${TAMSEL_OWN_WORLD-}" = 1 ] && [ -n "${PULSE_SERVER-}" ] && [ "$PULSE_SERVER" = "${TAMSEL_SHARED_PULSE_SERVER-}" ]; then
  # shellcheck source=scripts/wine-env.sh
  source "$(dirname "$0")/wine-env.sh"
  if ! tamsel_start_pulse "$own" >/dev/null 2>&1; then
    echo "own-prefix: no sound server of its own for $name:"
    cat "$own/pulse.log"
    exit 1
  fi
  pulse_pid=$TAMSEL_PULSE_PID
fi
# The copy's services and desktop start here, away from ctest's output pipe
# (they would inherit it and keep ctest waiting).
wineserver -p 120 </dev/null >/dev/null 2>&1
"${TAMSEL_WINE64:-/usr/lib/wine/wine64}" cmd /c exit </dev/null >/dev/null 2>&1
"$@"
rc=$?
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
end_world
rm -rf "$own"
exit $rc
