#!/usr/bin/env bash
# Builds everything (installing missing packages first) and runs demo1.
# Any arguments go to demo1, e.g. ./run.sh --fullscreen, ./run.sh 5, ./run.sh --headless.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
exec ./build/demo1 --data=build/data "$@"
