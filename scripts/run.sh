#!/usr/bin/env bash
# Builds tamsel.exe and starts it under Wine (on Xvfb when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"

export WINEPREFIX=${WINEPREFIX:-$HOME/.local/share/tamsel/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
wine64=$(command -v /usr/lib/wine/wine64 || command -v wine64)
exe=build/windows/client/tamsel.exe
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$wine64" "$exe" "$@"
fi
exec "$wine64" "$exe" "$@"
