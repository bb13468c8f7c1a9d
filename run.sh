#!/usr/bin/env bash
# Builds the two programs and their assets (installing missing packages first) and runs demo1.
# Tests and benchmarks are built by ./test.sh and bench/run.sh.
# Any arguments go to demo1, e.g. ./run.sh --fullscreen, ./run.sh 5, ./run.sh --headless.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target demo1 demo2 assets
exec ./build/demo1 --data=build/data "$@"
