#!/usr/bin/env bash
# Builds the web edition (installing missing packages first) into build-web/site, a folder of
# static files, then serves that folder on 127.0.0.1 and prints the address to open.
#   ./web.sh               build and serve (port 8080, or --port=N)
#   ./web.sh --build-only  only build
set -euo pipefail
cd "$(dirname "$0")"

build_only=0
port=8080
for arg in "$@"; do
  case $arg in
    --build-only) build_only=1 ;;
    --port=*) port=${arg#--port=} ;;
    -h | --help)
      sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "web.sh: unknown argument \"$arg\" (expected --build-only or --port=N)" >&2
      exit 2
      ;;
  esac
done
if ! [[ $port =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "web.sh: --port: expected a port number from 1 to 65535, got \"$port\"" >&2
  exit 2
fi

bash scripts/deps.sh
bash scripts/web-deps.sh

# The assets come from the native asset generator, the timeline's scene spans from the native
# programs.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target assets scene_spans >/dev/null

bash scripts/web-sources.sh build-web/sources
# Debian's emscripten finds its JavaScript modules (acorn) there.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
start=$SECONDS
# emscripten's CMake toolchain, as emcmake gives it (emcmake itself prints its command line).
emscripten_root=$(em-config EMSCRIPTEN_ROOT)
cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$emscripten_root/cmake/Modules/Platform/Emscripten.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/node \
  -DMORVALEN_WEB_SOURCES="$PWD/build-web/sources" -DMORVALEN_WEB_DATA="$PWD/build/data" \
  -DMORVALEN_WEB_SCENES="$PWD/build/scenes.json" >/dev/null
cmake --build build-web --target web
echo "web edition built in $((SECONDS - start)) s: $PWD/build-web/site"
[ "$build_only" -eq 1 ] && exit 0

echo "serving on http://127.0.0.1:$port/ (Ctrl+C stops)"
exec /usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 --directory build-web/site
