#!/usr/bin/env bash
# x87-wasm-check.sh NATIVE_VECTORS_TOOL WORKDIR: writes the coprocessor's test vectors with the
# native tool, compiles the software extended precision and the checker for WebAssembly with
# Debian's emscripten, and checks the vectors under node.
set -euo pipefail
tool=$1
work=$2
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work"
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
"$tool" write "$work/vectors.txt"
em++ -std=c++20 -O2 -ffp-contract=off -I"$src/src/x87" "$src/src/x87/x87.cpp" \
  "$src/tests/x87/x87_vectors.cpp" -sENVIRONMENT=node -sSINGLE_FILE=1 -sNODERAWFS=1 \
  -o "$work/x87_vectors.js"
node "$work/x87_vectors.js" check "$work/vectors.txt"
