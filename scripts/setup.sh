#!/usr/bin/env bash
# Installs what the build, the tests and the program need on a Debian 12
# machine (as root), and nothing that is already there. Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libboost-dev
  mingw-w64 wine wine64 xvfb xauth pulseaudio pulseaudio-utils
  chromium fonts-dejavu-core x11-apps
  openssl osslsigncode ccache
)
# Node.js may come with its own npm from another Debian-compatible source;
# ask Debian for them only when the commands are missing.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Page tests: playwright-core drives Debian's Chromium; it never downloads a browser.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/client/ui/package.json" ]; then
  (cd "$here/client/ui" && if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
     PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error; fi)
fi
