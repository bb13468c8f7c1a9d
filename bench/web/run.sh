#!/usr/bin/env bash
# The web edition's figures (bench/web/measure.py says what each is): the download, the time to
# the start screen, and per scene the CPU of the page's renderer process (all its threads), of
# its main thread and of the engine's Worker, at 1x and with the CPU slowed four times, with the
# sound's underruns and the frames not shown. Builds the web edition first (./web.sh
# --build-only) unless --site=DIR names a built folder; the other arguments go to measure.py:
#   bench/web/run.sh [--site=DIR] [--seconds=25] [--throttled-seconds=30] [--scenes=1:6,2]
#                    [--throttled-scenes=1:6] [--rate=4] [--threads] [--no-download]
#                    [--busy=N]   (N processes spinning on the CPU meanwhile: a loaded machine)
# Where the time goes inside the page: bench/web/profile.py (a DevTools CPU profile).
set -euo pipefail
cd "$(dirname "$0")/../.."
site=""
args=()
for arg in "$@"; do
  case $arg in
    --site=*) site=${arg#--site=} ;;
    --seconds=* | --throttled-seconds=* | --scenes=* | --throttled-scenes=* | --rate=* | \
      --skip=* | --threads | --no-download | --busy=*) args+=("$arg") ;;
    *) echo "bench/web/run.sh: unknown argument \"$arg\"" >&2; exit 2 ;;
  esac
done
if [ -z "$site" ]; then
  ./web.sh --build-only >/dev/null
  site=build-web/site
fi
exec /usr/bin/python3 bench/web/measure.py --site="$site" "${args[@]}"
