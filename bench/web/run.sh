#!/usr/bin/env bash
# The web edition's figures: download size (as served and gzip-compressed), time from page load
# to the start screen, and in real-time play of demo1 the CPU of the page's main thread and of
# the audio worklet and the worst emulated retrace against its budget. Builds the web edition
# first (./web.sh --build-only) unless --site=DIR names a built folder.
#   bench/web/run.sh [--site=DIR] [--seconds=N] [--demo=1|2]   (real-time play: 60 s of demo1)
set -euo pipefail
cd "$(dirname "$0")/../.."
site=""
args=()
for arg in "$@"; do
  case $arg in
    --site=*) site=${arg#--site=} ;;
    --seconds=* | --demo=*) args+=("$arg") ;;
    *) echo "bench/web/run.sh: unknown argument \"$arg\"" >&2; exit 2 ;;
  esac
done
if [ -z "$site" ]; then
  ./web.sh --build-only >/dev/null
  site=build-web/site
fi
exec /usr/bin/python3 bench/web/measure.py --site="$site" "${args[@]}"
