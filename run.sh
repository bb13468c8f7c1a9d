#!/usr/bin/env bash
# Builds the two programs and their assets (installing missing packages first) and runs demo1.
# Tests and benchmarks are built by ./test.sh and bench/run.sh.
# Any arguments go to demo1, e.g. ./run.sh --fullscreen, ./run.sh 5, ./run.sh --headless.
# demo1 runs in the directory run.sh was started from: a recording made without a display, or
# a screenshot, goes there.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")"
repo=$PWD
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target demo1 demo2 assets
cd "$here"
exec "$repo/build/demo1" --data="$repo/build/data" "$@"
