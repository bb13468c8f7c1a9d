#!/usr/bin/env bash
# Installs the Debian packages the web edition's build and its browser tests need, when any is
# missing: emscripten (the compiler), dpkg-dev (to unpack source packages), chromium and
# chromium-driver with python3-selenium (the headless browser tests). Safe to run again.
set -euo pipefail

packages=(emscripten dpkg-dev xz-utils chromium chromium-driver python3-selenium)

bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
