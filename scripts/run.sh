#!/usr/bin/env bash
# Builds tamsel.exe and starts it under Wine (on Xvfb when there is no
# display). Its interface opens in Debian's Chromium as an app window, which
# the program starts itself through Wine (and starts again from the tray's
# "Open Tamsel" after the window was closed).
#
#   TAMSEL_BROWSER   the browser command (default: Chromium as below; "{url}"
#                    stands for the start URL); "none" opens nothing and only
#                    writes the start URL to start_url.txt in the program's
#                    local folder of the Wine prefix
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" --target tamsel

export WINEPREFIX=${WINEPREFIX:-$HOME/.local/share/tamsel/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
# The prefix's z: drive reaches the Linux root, so Wine can start Chromium.
[ -e "$WINEPREFIX/dosdevices/z:" ] || ln -s / "$WINEPREFIX/dosdevices/z:"

if [ -z "${TAMSEL_BROWSER:-}" ]; then
  profile="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Tamsel/WebView2"
  mkdir -p "$profile"
  browser='Z:\usr\bin\chromium --app={url} --window-size=1180,780 --no-first-run --no-default-browser-check'
  # Arguments reach Chromium as they are: its profile is a Linux path.
  browser+=" --user-data-dir=\"$profile\""
  # Chromium refuses to run as root inside its sandbox.
  [ "$(id -u)" -ne 0 ] || browser+=' --no-sandbox'
  export TAMSEL_BROWSER=$browser
fi

wine64=$(command -v /usr/lib/wine/wine64 || command -v wine64)
exe=build/windows/client/tamsel.exe
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$wine64" "$exe" "$@"
fi
exec "$wine64" "$exe" "$@"
