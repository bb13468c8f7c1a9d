#!/usr/bin/env bash
# install_test.sh BUILD [WEB_SITE] - installs the build into a temporary prefix and runs both
# installed programs headless for a few seconds from a folder without assets; then packs the
# build with cpack -G DEB, checks the package's files and dependencies against this machine, and
# runs the programs from the unpacked package the same way.
set -euo pipefail
build=$1
site=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

# Runs PREFIX/bin/PROGRAM headless for three emulated seconds in an empty folder, no --data.
run_installed() {
  local prefix=$1 program=$2 out err status=0
  mkdir -p "$tmp/elsewhere"
  out=$(cd "$tmp/elsewhere" && "$prefix/bin/$program" --headless --keys=0:space --duration=3 \
    2>"$tmp/err") || status=$?
  err=$(cat "$tmp/err")
  [ "$status" -eq 0 ] || fail "$prefix/bin/$program ended with status $status: $out $err"
  grep -q "press any key to start demo" <<<"$out" ||
    fail "$prefix/bin/$program did not load its assets: $out $err"
  ! grep -q "is not in\|data folder beside" <<<"$err" ||
    fail "$prefix/bin/$program did not find its installed assets: $err"
}

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in bin/demo1 bin/demo2 share/morvalen/music.dat share/morvalen/tornimp.obj; do
  [ -e "$tmp/prefix/$f" ] || fail "cmake --install left out $f"
done
if [ -n "$site" ] && [ -e "$site/index.html" ]; then
  [ -e "$tmp/prefix/share/morvalen/web/index.html" ] &&
    [ -e "$tmp/prefix/share/morvalen/web/morvalen.wasm" ] ||
    fail "the web edition's site was built but not installed in share/morvalen/web"
fi
run_installed "$tmp/prefix" demo1
run_installed "$tmp/prefix" demo2

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >/dev/null) ||
  fail "cpack -G DEB failed"
deb=$(ls "$tmp"/pkg/*.deb)
[ -f "$deb" ] || fail "cpack made no .deb in $tmp/pkg"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsdl2 libadplug console-setup-linux; do
  grep -q "$lib" <<<"$depends" || fail "the package does not depend on $lib: $depends"
done
# Every dependency resolves on this machine (apt's simulation: nothing is installed).
apt-get install -s "$deb" >"$tmp/apt.log" 2>&1 || fail "the package would not install: $(cat "$tmp/apt.log")"
dpkg-deb -x "$deb" "$tmp/root"
run_installed "$tmp/root/usr" demo1
run_installed "$tmp/root/usr" demo2
echo "install test: prefix and $(basename "$deb") install and run"
