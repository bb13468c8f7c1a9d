#!/usr/bin/env bash
# Checks the formatting, builds everything with warnings as errors (installing missing packages
# first) and runs every test, among them the end-to-end runs of the sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer) of both programs, which is built in build-san
# and named to the tests in MORVALEN_SAN_DIR, the web edition (built by ./web.sh --build-only into
# build-web/site and tested in headless Chromium against the desktop programs), the unit and
# component tests once more in the sanitizer build, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
bash scripts/web-deps.sh
bash scripts/check-format.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVALEN_WERROR=ON \
  -DMORVALEN_WEB_SITE="$PWD/build-web/site" >/dev/null
cmake --build build
web_start=$SECONDS
./web.sh --build-only >/dev/null
echo "web build: $((SECONDS - web_start)) s"
san_start=$SECONDS
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVALEN_SANITIZE=ON -DMORVALEN_WERROR=ON -DMORVALEN_TESTS=ON -DMORVALEN_BENCH=OFF >/dev/null
cmake --build build-san
echo "sanitizer build: $((SECONDS - san_start)) s"
export MORVALEN_SAN_DIR="$PWD/build-san"
ctest --test-dir build --output-on-failure -j "$(nproc)"
# The unit and component tests under the sanitizers (the golden hashes, the include-path checks
# and the install are the plain build's alone): a read or a write past a buffer, a use after
# free, undefined behaviour or a leak fails the test where it happens.
san_tests_start=$SECONDS
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-san --output-on-failure -j "$(nproc)"
echo "sanitizer build's tests: $((SECONDS - san_tests_start)) s"
# A short fuzz run: every fuzz target for 20 s from its seed corpus (clang, libFuzzer, the
# sanitizers, in build-fuzz); a crash, a hang or a sanitizer report fails the test command.
bash scripts/fuzz.sh 20
