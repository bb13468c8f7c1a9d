#!/usr/bin/env bash
# Installs the Debian packages the web edition's build and its browser tests need, when any is
# missing: emscripten (the compiler), dpkg-dev (to unpack source packages), chromium and
# chromium-driver with python3-selenium (the headless browser tests). Safe to run again.
set -euo pipefail

packages=(emscripten dpkg-dev xz-utils chromium chromium-driver python3-selenium)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
