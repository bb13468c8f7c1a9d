#!/usr/bin/env bash
# The long run: demo2 on the virtual clock for SECONDS of emulated time (default 86400, a day:
# some 300 cycles of its chain), measured two ways at once:
#   - the real demo2 with --trace, its resident memory sampled from /proc/<pid>/status;
#   - the long-run probe (tests/reliability/longrun_probe.cpp: demo2 plus a report at every
#     scene set-up of the far-heap free bytes and blocks, the XMS handles and kilobytes, and
#     the resident memory), whose figures must repeat exactly from cycle to cycle.
# Both must end with status 0 and no leftover report. Writes the figures to docs/longrun.md.
#
#   scripts/longrun.sh [SECONDS]        (LONGRUN_BUILD=dir: the build to use, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-86400}
case "$seconds" in ''|*[!0-9]*) echo "longrun.sh: SECONDS must be a whole number, got '$seconds'" >&2; exit 2;; esac
build="$root/${LONGRUN_BUILD:-build}"
out="$build/longrun"

bash scripts/deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target demo2 longrun_probe assets
rm -rf "$out"
mkdir -p "$out"
data="$build/data"
args=(--headless --clock=virtual "--data=$data" --keys=0:space "--duration=$seconds" --trace)

start=$(date +%s)
"$build/demo2" "${args[@]}" >"$out/demo2.out" 2>"$out/demo2.err" &
demo_pid=$!
"$build/tests/reliability/longrun_probe" "${args[@]}" >"$out/probe.out" 2>"$out/probe.err" &
probe_pid=$!

# Resident memory of the real demo2: elapsed s, scene set-ups so far, VmRSS and VmHWM in KB.
echo "elapsed_s setups rss_kb hwm_kb" >"$out/rss.log"
while kill -0 "$demo_pid" 2>/dev/null; do
  if [ -r "/proc/$demo_pid/status" ]; then
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$demo_pid/status" 2>/dev/null || true)
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$demo_pid/status" 2>/dev/null || true)
    setups=$(grep -c '^trace: scene' "$out/demo2.err" 2>/dev/null || true)
    [ -n "$rss" ] && echo "$(( $(date +%s) - start )) ${setups:-0} $rss $hwm" >>"$out/rss.log"
  fi
  sleep 10
done
demo_status=0
wait "$demo_pid" || demo_status=$?
probe_status=0
wait "$probe_pid" || probe_status=$?
wall=$(( $(date +%s) - start ))

setups=$(grep -c '^trace: scene' "$out/demo2.err" || true)
cycles=$(grep -c '^trace: scene 0 ' "$out/demo2.err" || true)
last_tick=$(awk '/^trace: scene/ {t = $6} END {print t}' "$out/demo2.err")
leftovers=$(cat "$out/demo2.err" "$out/probe.err" | grep -c 'still allocated at exit' || true)
# Per scene: how many different sets of held figures after the first cycle (1 = none grows).
variants=$(awk '/^mem: scene/ {n++; if (n > 2) {key = $3; $4 = $5 = ""; sub(/ rss_kb=.*/, ""); seen[key, $0] = 1}}
  END {for (k in seen) {split(k, p, SUBSEP); c[p[1]]++}; sep = "";
       for (s = 0; s < 8; s++) if (s in c) {printf "%sscene %d: %d", sep, s, c[s]; sep = ", "}}' "$out/probe.err")
held=$(awk '/^mem: scene 0 / {line = $0} END {sub(/^mem: scene 0 tick -?[0-9]+ /, "", line); sub(/ rss_kb=.*/, "", line); print line}' "$out/probe.err")
probe_rss=$(awk '/^mem: scene/ {split($NF, a, "="); n++; r[n] = a[2]}
  END {printf "%s KB at the first set-up, %s KB at the second cycle, %s KB at the last", r[1], r[9], r[n]}' "$out/probe.err")
exit_line=$(grep '^mem: exit' "$out/probe.err" || echo "none")
# Samples from the second cycle on (after the first 8 set-ups): the loading and the opening
# scenes first touch their memory.
rss_figures=$(awk 'NR > 1 && $2 > 8 {n++; r[n] = $3; h = $4}
  END {if (n == 0) {print "no sample past the first cycle"; exit}; q = int(n / 4) + 1; fm = 0; lm = 0;
       for (i = 1; i <= n; i++) {if (i <= n / 2 && r[i] > fm) fm = r[i]; if (i > n / 2 && r[i] > lm) lm = r[i]}
       printf "%d samples from the second cycle on; %s KB after a quarter, %s KB at the end; highest %s KB in the first half, %s KB in the second; peak (VmHWM) %s KB",
              n, r[q], r[n], fm, lm, h}' "$out/rss.log")
growing=$(awk 'NR > 1 && $2 > 8 {n++; r[n] = $3} END {fm = 0; lm = 0; for (i = 1; i <= n; i++) {if (i <= n / 2 && r[i] > fm) fm = r[i]; if (i > n / 2 && r[i] > lm) lm = r[i]};
  print (n > 1 && lm > fm + 1024) ? "yes" : (n > 1 ? "no" : "unknown (too short)")}' "$out/rss.log")

verdict=ok
[ "$demo_status" -eq 0 ] && [ "$probe_status" -eq 0 ] || verdict=FAILED
[ "$leftovers" -eq 0 ] || verdict=FAILED
case "$growing" in yes) verdict=FAILED;; esac
case "$variants" in ""|*": "[02-9]*|*": "1[0-9]*) verdict=FAILED;; esac
case "$exit_line" in *"far_blocks=0 xms_handles=0"*) ;; *) verdict=FAILED;; esac

summary="$out/summary.md"
{
  echo "## Last figures"
  echo
  echo "Run of $(date -u +%Y-%m-%d) on $(nproc) cores, $(uname -m): \`scripts/longrun.sh $seconds\`."
  echo
  echo "| what | figure |"
  echo "|---|---|"
  echo "| emulated time | $seconds s |"
  echo "| host time | $wall s (both runs at once) |"
  echo "| exit status demo2, probe | $demo_status, $probe_status |"
  echo "| scene set-ups | $setups ($cycles starts of scene 0), last at tick $last_tick |"
  echo "| held at each scene 0 (probe) | $held |"
  echo "| different held figures per scene after the first cycle | $variants |"
  echo "| at exit (probe) | \`$exit_line\` |"
  echo "| leftover reports | $leftovers |"
  echo "| demo2 resident memory (/proc) | $rss_figures |"
  echo "| probe resident memory | $probe_rss |"
  echo "| resident memory growing | $growing |"
  echo "| verdict | $verdict |"
} >"$summary"
cat "$summary"

doc="$root/docs/longrun.md"
if [ -f "$doc" ]; then
  awk '/^## Last figures/ {exit} {print}' "$doc" >"$out/doc.md"
  cat "$summary" >>"$out/doc.md"
  cp "$out/doc.md" "$doc"
fi
[ "$verdict" = ok ]
