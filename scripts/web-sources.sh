#!/usr/bin/env bash
# Unpacks the Debian source packages the web edition compiles to WebAssembly into DIR:
#   DIR/adplug   libadplug (only its OPL2 emulators are compiled), the version the desktop
#                build links when that version is still published
#   DIR/zlib     zlib (the console font files are gzip-compressed)
# apt runs with a source list and state of its own under DIR/apt: the system's apt
# configuration and package lists stay as they are. Does nothing when DIR is complete.
# usage: scripts/web-sources.sh DIR
set -euo pipefail
dir=${1:?usage: web-sources.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
[ -f "$dir/adplug/src/nukedopl.c" ] && [ -f "$dir/zlib/inflate.c" ] && exit 0

# The suite and mirror the system itself uses for Debian, so the sources match its binaries.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
mirror=http://deb.debian.org/debian
for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
  [ -f "$f" ] || continue
  m=$(grep -Eo 'https?://[^ ]*/debian/?( |$)' "$f" | head -n1 | tr -d ' ' || true)
  if [ -n "$m" ]; then mirror=${m%/}; break; fi
done

apt_dir="$dir/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
  >"$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Get::List-Cleanup=0" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -qq update

# source package name, installed binary package whose version to match, target folder
fetch() {
  local src=$1 bin=$2 out=$3 version
  version=$(dpkg-query -W -f='${Version}' "$bin" 2>/dev/null || true)
  rm -rf "$dir/unpack" && mkdir -p "$dir/unpack"
  (cd "$dir/unpack" &&
    { { [ -n "$version" ] && apt-get "${apt_opts[@]}" -qq source "$src=$version" >/dev/null 2>&1; } ||
      apt-get "${apt_opts[@]}" -qq source "$src" >/dev/null; })
  local tree
  tree=$(find "$dir/unpack" -mindepth 1 -maxdepth 1 -type d | head -n1)
  [ -n "$tree" ] || { echo "web-sources: apt-get source $src gave no source tree" >&2; exit 1; }
  rm -rf "${dir:?}/$out"
  mv "$tree" "$dir/$out"
  rm -rf "$dir/unpack"
}
fetch adplug libadplug-dev adplug
fetch zlib zlib1g-dev zlib
