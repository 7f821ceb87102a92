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
#   TAMSEL_RUN_PREFIX_ONLY=1  makes and checks the prefix, then ends without
#                    building or starting the program
#
# The prefix (WINEPREFIX, else ~/.local/share/tamsel/wineprefix) has user
# folders of its own, never links into the Linux home, and its Recycle Bin in
# the folder beside it ($WINEPREFIX-data).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

export WINEPREFIX=${WINEPREFIX:-$HOME/.local/share/tamsel/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps its Recycle Bin in the Linux trash of XDG_DATA_HOME: the
# prefix's bin lives beside the prefix, so emptying it never empties the
# person's own trash.
export XDG_DATA_HOME=${TAMSEL_XDG_DATA_HOME:-$WINEPREFIX-data}
mkdir -p "$XDG_DATA_HOME"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
# Wine makes the profile's Desktop, Documents, Downloads, Music, Pictures,
# Videos and Templates links into the Linux home: the cleanup, the deep scan
# and the assistant would act on the person's own files there. Each becomes a
# real, empty folder of the prefix's own, and Wine is kept from linking them
# again when it updates the prefix.
find "$WINEPREFIX/drive_c/users" -type l -print0 | while IFS= read -r -d '' link; do
  rm -f "$link" && mkdir -p "$link"
done
echo disable > "$WINEPREFIX/.update-timestamp"
linked=$(find "$WINEPREFIX/drive_c/users" -type l)
if [ -n "$linked" ]; then
  echo "run: these profile folders still lead out of the prefix: $linked" >&2
  exit 1
fi
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
for folder in Desktop Documents Downloads Music Pictures Videos AppData/Roaming/Microsoft/Windows/Templates; do
  if [ -e "$user_dir/$folder" ] && [ ! -d "$user_dir/$folder" ]; then
    echo "run: $user_dir/$folder is not a folder" >&2
    exit 1
  fi
done
[ "${TAMSEL_RUN_PREFIX_ONLY:-}" != 1 ] || exit 0

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" --target tamsel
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
