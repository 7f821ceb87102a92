#!/usr/bin/env bash
# Runs a command with update installers made for this run beside it:
#   with_update_fixtures.sh <fixture installer.exe> <program> [args...]
# TAMSEL_UPDATE_FIXTURES then names a folder holding "unsigned.exe",
# "publisher.exe" (signed with a self-signed certificate in the product
# publisher's name) and "other.exe" (signed by another publisher). Without
# openssl or osslsigncode the variable stays unset and the tests that need it
# skip. The command's exit code becomes ours.
set -uo pipefail
installer=$1
shift
dir=$(mktemp -d /tmp/tamsel-update-fixtures.XXXXXX)
trap 'rm -rf "$dir"' EXIT

sign_as() {  # name, signer's common name
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=$2" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$dir/$1.key" -out "$dir/$1.crt" >/dev/null 2>&1 &&
    osslsigncode sign -certs "$dir/$1.crt" -key "$dir/$1.key" -h sha256 -n "Tamsel update" \
      -in "$installer" -out "$dir/$1.exe" >/dev/null 2>&1
}

if command -v openssl >/dev/null && command -v osslsigncode >/dev/null && [ -f "$installer" ]; then
  if cp "$installer" "$dir/unsigned.exe" && sign_as publisher "Dravenor Technologies LLC" &&
     sign_as other "Other Publisher Ltd"; then
    export TAMSEL_UPDATE_FIXTURES=$dir
  else
    echo "with_update_fixtures: could not sign the fixture installer" >&2
  fi
fi
"$@"
