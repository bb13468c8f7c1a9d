#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need, when any is missing.
# Safe to run again: it does nothing once everything is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build ccache clang-format
  libsdl2-dev libadplug-dev libpng-dev zlib1g-dev
  libtinyobjloader-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  console-setup-linux
  clang llvm libclang-rt-14-dev
  ffmpeg imagemagick python3-pil xvfb xauth
  adplay
  libosmesa6-dev
)

bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
