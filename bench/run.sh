#!/usr/bin/env bash
# Speed figures of both programs, in one run on this machine:
#   1. CPU time of one drawn frame of every scene (median, worst) against its frame budget (the
#      refresh period), from whole runs on the virtual clock with MORVALEN_PASS_STATS;
#   2. start-up time, launch to the start prompt;
#   3. the Nuked OPL emulator alone, and the offline rendering of the whole of demo1 on the
#      virtual clock, frames scanned out at every retrace and sound rendered (the chip on its
#      own thread), nothing written (MORVALEN_BENCH_SINK=1), with the CPU time the chip thread
#      took in that run, side by side with adplay playing the same music to a file (their
#      ratio of wall times; adplay comes from scripts/deps.sh, and its absence is said);
#   4. the same written to a video file (--record=FILE.mp4), on all cores and on two (the first
#      60 s), its size, and its SSIM per scene against a lossless capture (--record-lossless) of
#      the same frames over the frames a viewer sees (blank ones left out), with the lossless
#      capture's size and speed; the same for the small file (--record=FILE.webm); the peak
#      memory of the largest process of each recording;
#   5. CPU use of real-time runs (--clock=real --headless): a minute from each scene of demo1,
#      and demo2's chain of scenes once;
#   6. seeking: the host time --start-at takes to reach 60 s, 230 s and 600 s of demo2.
# usage: bench/run.sh [--build=DIR] [--quick]   (--quick: 15 s real-time runs, demo2 for 90 s)
# The figures are only as steady as the machine is quiet: the load average is printed first.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build
QUICK=0
for a in "$@"; do
  case "$a" in
    --build=*) BUILD=${a#--build=} ;;
    --quick) QUICK=1 ;;
    *) echo "usage: bench/run.sh [--build=DIR] [--quick]" >&2; exit 2 ;;
  esac
done

if [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target demo1 demo2 assets bench_whole >/dev/null

DATA=$BUILD/data
D1=$BUILD/demo1
D2=$BUILD/demo2
W=$BUILD/bench/whole/bench_whole
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" | head -1; }

echo "== speed of demo1 and demo2 ($(date -u '+%Y-%m-%d %H:%M UTC'))"
echo "machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# ---------------------------------------------------------------------------------------------
echo "== 1. CPU time of a drawn frame (virtual clock, no output), against the frame budget"
echo "   (two whole runs of each program: per scene the lower of the two medians and worsts,"
echo "   which keeps a frame that is slow in itself and drops a host's hiccup)"
for run in a b; do
  MORVALEN_PASS_STATS=$OUT/frames1$run.txt "$D1" --headless --data="$DATA" --keys=0:space \
    >/dev/null 2>&1
  MORVALEN_PASS_STATS=$OUT/frames2$run.txt "$D2" --headless --data="$DATA" --keys=0:space \
    --duration=335 >/dev/null 2>&1
done
printf '%-6s %5s %7s %10s %10s %10s %12s %12s\n' program scene drawn median_ms worst_ms \
  budget_ms median/budget worst/budget
WORST_RATIO=0
for p in 1 2; do
  while read -r line; do
    echo "$line"
    WORST_RATIO=$(echo "$line" | awk -v r="$WORST_RATIO" '{ print ($8 > r) ? $8 : r }')
  done < <(awk -v p="demo$p" '
    FNR <= 2 || $1 < 0 || $3 == 0 { next }
    { s = $1; if (!(s in m) || $4 < m[s]) m[s] = $4; if (!(s in w) || $6 < w[s]) w[s] = $6
      n[s] = $3; hz[s] = $11 }
    END { for (s = 0; s <= 7; s++) if (s in m) { b = 1000 / hz[s]
      printf "%-6s %5d %7d %10.3f %10.3f %10.2f %12.4f %12.4f\n", p, s, n[s], m[s] / 1000,
             w[s] / 1000, b, m[s] / 1000 / b, w[s] / 1000 / b } }' \
    "$OUT/frames${p}a.txt" "$OUT/frames${p}b.txt")
done
echo

# ---------------------------------------------------------------------------------------------
echo "== 2. start-up, launch to the start prompt (headless, 11 launches)"
S1=$("$W" startup 11 "$D1" --headless --data="$DATA" --keys=0:space)
S2=$("$W" startup 11 "$D2" --headless --data="$DATA" --keys=0:space)
echo "demo1: $S1"
echo "demo2: $S2"
echo

# ---------------------------------------------------------------------------------------------
echo "== 3. offline rendering: frames scanned out, sound by Nuked on its own thread, nothing written"
echo "   side by side with adplay (AdPlug's player: the same composition, its DRO 2.0 form, through"
echo "   the same Nuked emulator to a WAV file), alternating, three of each"
# Best of three, both: a busy host only ever makes a run slower.
NUKED=$(for i in 1 2 3; do "$W" nuked 20; done | sort -t= -k4 -g | tail -1)
echo "Nuked alone (best of 3): $NUKED"
ADPLAY=$(command -v adplay || true)
[ -z "$ADPLAY" ] && echo "adplay is not installed (scripts/deps.sh installs it): no ratio against it"
best_cpu=
best_wall=
best_adplay=
PAIRS=
for i in 1 2 3; do
  if [ -n "$ADPLAY" ]; then
    A=$("$W" run "$ADPLAY" -e nuked -O disk -d "$OUT/adplay.wav" -f 48000 --16bit --stereo -o -q \
      "$DATA/music_dro2.dat" 2>/dev/null | grep '^run ')
    aw=$(echo "$A" | field wall_s)
    if [ "$(echo "$A" | field status)" != 0 ] || [ ! -s "$OUT/adplay.wav" ]; then
      echo "adplay failed: $A"
      ADPLAY=
    elif [ -z "$best_adplay" ] || awk -v a="$aw" -v b="$best_adplay" 'BEGIN { exit !(a < b) }'; then
      best_adplay=$aw
      ADPLAY_RUN=$A
      ADPLAY_BYTES=$(stat -c %s "$OUT/adplay.wav")
    fi
    rm -f "$OUT/adplay.wav"
  fi
  R=$(MORVALEN_BENCH_SINK=1 "$W" run "$D1" --headless --data="$DATA" --keys=0:space 2>&1)
  c=$(echo "$R" | grep '^run ' | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^(user|sys)_s=/) { split($i, a, "="); s += a[2] } } END { print s }')
  w=$(echo "$R" | grep '^run ' | field wall_s)
  [ -n "$ADPLAY" ] && PAIRS="$PAIRS $(awk -v w="$w" -v a="$aw" 'BEGIN { printf "%.3f", w / a }')"
  if [ -z "$best_wall" ] || awk -v a="$w" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
    best_wall=$w
    best_cpu=$c
    SINK=$(echo "$R" | grep '^bench-sink:' || true)
    RUN=$(echo "$R" | grep '^run ')
  fi
done
echo "demo1 (best of 3): $SINK"
echo "demo1 (best of 3): $RUN"
EMULATED=$(echo "$SINK" | sed -n 's/.* \([0-9.]*\) s emulated.*/\1/p')
CHIP=$(echo "$SINK" | sed -n 's/.*the chip emulator took \([0-9.]*\) s of CPU.*/\1/p')
CPU1=$best_cpu
WALL1=$best_wall
OFFLINE_X=$(awk -v e="$EMULATED" -v w="$WALL1" 'BEGIN { printf "%.1f", e / w }')
echo "demo1 offline: $EMULATED s of running time in $WALL1 s: $OFFLINE_X times real time" \
  "($CPU1 s of CPU on two threads)"
# The same run's split: the chip thread against everything else (frames, scan-out, the
# emulated machine, on the program's thread); with the two side by side the run takes about as
# long as the larger of them.
REST=$(awk -v c="$CPU1" -v s="$CHIP" 'BEGIN { printf "%.3f", c - s }')
CHIP_X=$(awk -v e="$EMULATED" -v s="$CHIP" 'BEGIN { printf "%.1f", e / s }')
REL=$(awk -v w="$WALL1" -v s="$CHIP" 'BEGIN { printf "%.3f", w / s }')
NUKED_X=$(echo "$NUKED" | field times_real_time)
echo "of which the chip thread $CHIP s (${CHIP_X}x real time in this run), everything else" \
  "$REST s: the run's wall time is $REL times the chip's"
RATIO=
if [ -n "$ADPLAY" ] && [ -n "$best_adplay" ]; then
  RATIO=$(awk -v w="$WALL1" -v a="$best_adplay" 'BEGIN { printf "%.3f", w / a }')
  echo "adplay (best of 3): $ADPLAY_RUN ($ADPLAY_BYTES bytes of WAV)"
  echo "demo1 offline against adplay, wall time: $RATIO (best against best; each pair:$PAIRS)"
fi
echo

# ---------------------------------------------------------------------------------------------
echo "== 4. offline rendering written to a video file (--record=FILE.mp4), on all cores and on two,"
echo "   and a lossless capture of the same frames (--record-lossless): its cost, and the SSIM of"
echo "   the video against it per scene (ffmpeg's ssim filter, frame for frame)"
VIDEO_X=
mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
if R=$("$W" run "$D1" --headless --data="$DATA" --keys=0:space --trace --record="$OUT/demo1.mp4" 2>&1) &&
   [ "$(echo "$R" | grep '^run ' | field status)" = 0 ] && [ -s "$OUT/demo1.mp4" ]; then
  RUN=$(echo "$R" | grep '^run ')
  WALL=$(echo "$RUN" | field wall_s)
  VIDEO_X=$(awk -v e="$EMULATED" -v w="$WALL" 'BEGIN { printf "%.1f", e / w }')
  VIDEO_MB=$(mb "$OUT/demo1.mp4")
  VIDEO_RSS=$(echo "$RUN" | field max_rss_mb)
  echo "demo1: $RUN"
  echo "demo1 to video: $EMULATED s of running time in $WALL s: $VIDEO_X times real time" \
    "($VIDEO_MB MB; all CPU, ffmpeg's included: $(echo "$RUN" | field all_cpu_s) s)"
  R2=$(taskset -c 0,1 "$W" run "$D1" --headless --data="$DATA" --keys=0:space --duration=60 \
    --record="$OUT/two.mp4" 2>&1 | grep '^run ')
  echo "demo1 to video on two cores (taskset -c 0,1), the first 60 s: $R2" \
    "($(awk -v w="$(echo "$R2" | field wall_s)" 'BEGIN { printf "%.2f", 60 / w }') times real time)"
  rm -f "$OUT/two.mp4"
  L=$("$W" run "$D1" --headless --data="$DATA" --keys=0:space --record="$OUT/lossless.mkv" \
    --record-lossless 2>&1 | grep '^run ')
  LOSSLESS_RSS=$(echo "$L" | field max_rss_mb)
  echo "demo1 lossless: $L ($(mb "$OUT/lossless.mkv") MB," \
    "$(awk -v e="$EMULATED" -v w="$(echo "$L" | field wall_s)" 'BEGIN { printf "%.1f", e / w }') times real time)"
  # Scene starts in output frames: 0.15 s of loading, then the music's ticks (DRO: 1000 Hz,
  # IMF: 560 Hz, as the PIT divides them).
  HZ=$(head -c 8 "$DATA/music.dat" | grep -q DBRAWOPL && echo "1193181.67 / 1193" || echo "1193181.67 / 2131")
  STARTS=$(echo "$R" | sed -n 's/^trace: scene \([0-7]\) at tick \([0-9]*\)$/\1:\2/p' | tr '\n' ' ')
  mkfifo "$OUT/a.yuv" "$OUT/b.yuv"
  # ssim FILE: the mean SSIM per scene of FILE against the lossless capture, over the frames a
  # viewer sees: a frame whose lossless picture is blank (one luma value over at least 99.5 %
  # of it: a screen of one colour, a cursor at most; bench_whole blank) is left out, as the
  # terminal's 8.4 s of empty green before its text, which any encoder keeps at 1.0.
  ssim() {
    ffmpeg -v error -i "$1" -vsync passthrough -an -f rawvideo -pix_fmt yuv420p -y "$OUT/a.yuv" &
    ffmpeg -v error -i "$OUT/lossless.mkv" -vsync passthrough -an \
      -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" -f rawvideo -pix_fmt yuv420p - |
      tee "$OUT/b.yuv" | "$W" blank 1280 960 >"$OUT/blank.txt" &
    ffmpeg -v info -f rawvideo -pix_fmt yuv420p -s 1280x960 -r 60 -i "$OUT/a.yuv" -f rawvideo \
      -pix_fmt yuv420p -s 1280x960 -r 60 -i "$OUT/b.yuv" \
      -lavfi "[0:v][1:v]ssim=stats_file=$OUT/ssim.txt" -f null - >"$OUT/ssim.log" 2>&1 || true
    wait
    awk -v starts="$STARTS" -v hz="$(awk "BEGIN { print $HZ }")" '
      BEGIN { n = split(starts, st, " ")
        for (i = 1; i <= n; i++) { split(st[i], p, ":"); sc[i] = p[1]; b[i] = (0.15 + p[2] / hz) * 60 } }
      FNR == NR { if ($2 ~ /^frame=/) { split($2, q, "="); blank[q[2]] = 1 } next }
      { split($1, a, ":"); f = a[2] - 1; split($5, v, ":"); s = 1
        for (i = 1; i <= n; i++) if (f >= b[i]) s = i
        if (f in blank) { out[s]++; next }
        sum[s] += v[2]; cnt[s]++; if (!(s in lo) || v[2] < lo[s]) lo[s] = v[2] }
      END { worst = 1; for (i = 1; i <= n; i++) if (cnt[i]) { m = sum[i] / cnt[i]; if (m < worst) worst = m
              printf "scene %d %.4f (%d frames, %d blank left out, lowest frame %.3f); ", sc[i], m,
                cnt[i], out[i], lo[i] }
            printf "worst %.4f", worst }' "$OUT/blank.txt" "$OUT/ssim.txt"
  }
  SSIM=$(ssim "$OUT/demo1.mp4")
  SSIM_WORST=${SSIM##*worst }
  echo "SSIM per scene, demo1.mp4: $SSIM"
  # The small file: AV1 and Opus in WebM.
  if R3=$("$W" run "$D1" --headless --data="$DATA" --keys=0:space --record="$OUT/demo1.webm" 2>&1) &&
     [ "$(echo "$R3" | grep '^run ' | field status)" = 0 ] && [ -s "$OUT/demo1.webm" ]; then
    RUN3=$(echo "$R3" | grep '^run ')
    WEBM_X=$(awk -v e="$EMULATED" -v w="$(echo "$RUN3" | field wall_s)" 'BEGIN { printf "%.2f", e / w }')
    WEBM_MB=$(mb "$OUT/demo1.webm")
    WEBM_RSS=$(echo "$RUN3" | field max_rss_mb)
    echo "demo1.webm: $RUN3"
    echo "demo1 to demo1.webm: $WEBM_X times real time ($WEBM_MB MB; all CPU: $(echo "$RUN3" | field all_cpu_s) s;" \
      "load average after it $(cut -d' ' -f1 /proc/loadavg))"
    SSIM_WEBM=$(ssim "$OUT/demo1.webm")
    SSIM_WEBM_WORST=${SSIM_WEBM##*worst }
    echo "SSIM per scene, demo1.webm: $SSIM_WEBM"
    rm -f "$OUT/demo1.webm"
  else
    echo "no demo1.webm: $(echo "$R3" | grep -v '^run ' | tail -1)"
  fi
  rm -f "$OUT/lossless.mkv" "$OUT/a.yuv" "$OUT/b.yuv"
else
  echo "no video file: $(echo "$R" | grep -v '^run ' | tail -1)"
fi
echo

# ---------------------------------------------------------------------------------------------
RT=61
D2RT=335
[ "$QUICK" = 1 ] && RT=16 && D2RT=90
echo "== 5. real-time runs (--clock=real --headless), CPU of the whole process"
echo "   demo1 from each scene for $((RT - 1)) s (after ~1 s of loading), demo2 for $D2RT s;" \
  "per-scene shares from MORVALEN_PASS_STATS"
pids=()
for s in 0 1 2 3 4 5 6 7; do
  MORVALEN_PASS_STATS=$OUT/rt1_$s.txt "$W" run "$D1" --clock=real --headless --data="$DATA" \
    --keys=0:space --duration=$RT $s >"$OUT/rt1_$s.run" 2>/dev/null &
  pids+=($!)
done
MORVALEN_PASS_STATS=$OUT/rt2.txt "$W" run "$D2" --clock=real --headless --data="$DATA" \
  --keys=0:space --duration=$D2RT >"$OUT/rt2.run" 2>/dev/null &
pids+=($!)
wait "${pids[@]}"
printf '%-18s %9s %9s   %s\n' run wall_s cpu_pct "share of one core per scene (scene:percent)"
shares() { tail -n +3 "$1" | awk '$1 >= 0 && $9 > 1 { printf "%d:%.2f%% ", $1, 100 * $10 }'; }
RT_MAX=0
RT_SUM=0
RT_N=0
for s in 0 1 2 3 4 5 6 7; do
  r=$(grep '^run ' "$OUT/rt1_$s.run")
  pct=$(echo "$r" | field cpu_pct)
  printf '%-18s %9s %9s   %s\n' "demo1 $s" "$(echo "$r" | field wall_s)" "$pct" "$(shares "$OUT/rt1_$s.txt")"
  RT_SUM=$(awk -v a="$RT_SUM" -v b="$pct" 'BEGIN { print a + b }')
  RT_N=$((RT_N + 1))
  RT_MAX=$(awk -v a="$RT_MAX" -v b="$pct" 'BEGIN { print (b > a) ? b : a }')
done
r=$(grep '^run ' "$OUT/rt2.run")
pct=$(echo "$r" | field cpu_pct)
printf '%-18s %9s %9s   %s\n' "demo2 chain" "$(echo "$r" | field wall_s)" "$pct" "$(shares "$OUT/rt2.txt")"
RT_SUM=$(awk -v a="$RT_SUM" -v b="$pct" 'BEGIN { print a + b }')
RT_N=$((RT_N + 1))
RT_MAX=$(awk -v a="$RT_MAX" -v b="$pct" 'BEGIN { print (b > a) ? b : a }')
RT_MEAN=$(awk -v a="$RT_SUM" -v n="$RT_N" 'BEGIN { printf "%.2f", a / n }')
echo

# ---------------------------------------------------------------------------------------------
echo "== 6. seeking (--start-at): host time to reach a moment of demo2, the chip rendered all the"
echo "   way (as for a window with sound, or a recording); best of two; and without sound"
echo "   (--frame-hashes alone: no front end listens, so the chip takes its writes unrendered)"
SEEK_230=
for t in 60 230 600; do
  best=
  for i in 1 2; do
    rm -rf "$OUT/seek"
    s=$("$D2" --data="$DATA" --start-at="$t" --duration="$t.1" --record="$OUT/seek" 2>&1 \
      >/dev/null | sed -n 's/.*after \([0-9.]*\) s of seeking.*/\1/p')
    best=$(awk -v a="$best" -v b="$s" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  quiet=$("$D2" --data="$DATA" --start-at="$t" --duration="$t.1" \
    --frame-hashes="$OUT/seek.txt" 2>&1 >/dev/null | sed -n 's/.*after \([0-9.]*\) s of seeking.*/\1/p')
  echo "to ${t} s: ${best} s with the sound, ${quiet} s without"
  [ "$t" = 230 ] && SEEK_230=$best
done
echo

# ---------------------------------------------------------------------------------------------
verdict() { awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { ok = (op == ">=") ? v >= t : v < t; print ok ? "met" : "NOT met" }'; }
echo "== targets"
echo "offline demo1, sound included: ${OFFLINE_X}x (target 40x): $(verdict "$OFFLINE_X" ">=" 40)" \
  "(Nuked in the run: ${CHIP_X}x, alone: ${NUKED_X}x)"
if [ -n "$RATIO" ]; then
  echo "offline demo1 against adplay's wall time: $RATIO (target at most 1.05):" \
    "$(verdict "$RATIO" "<" 1.0501)"
else
  echo "offline demo1 against adplay's wall time: adplay missing, not measured (target at most 1.05)"
fi
if [ -n "$VIDEO_X" ]; then
  echo "offline demo1 written to a video file: ${VIDEO_X}x (target 10x): $(verdict "$VIDEO_X" ">=" 10)"
  echo "its size: $VIDEO_MB MB (target at most 200 MB): $(verdict "$VIDEO_MB" "<" 200.001)"
  echo "its worst scene's mean SSIM over the frames seen: $SSIM_WORST (target at least 0.985):" \
    "$(verdict "$SSIM_WORST" ">=" 0.985)"
  echo "the largest process of a recording: $VIDEO_RSS MB (demo1.mp4), $LOSSLESS_RSS MB (lossless)," \
    "${WEBM_RSS:-no} MB (demo1.webm) (target under 600 MB):" \
    "$(verdict "$(printf '%s\n' "$VIDEO_RSS" "$LOSSLESS_RSS" "${WEBM_RSS:-0}" | sort -g | tail -1)" "<" 600)"
  if [ -n "${WEBM_X:-}" ]; then
    echo "demo1.webm: ${WEBM_X}x (target 1.5x): $(verdict "$WEBM_X" ">=" 1.5); $WEBM_MB MB (target" \
      "at most 120 MB): $(verdict "$WEBM_MB" "<" 120.001); worst scene $SSIM_WEBM_WORST (target at" \
      "least 0.985): $(verdict "$SSIM_WEBM_WORST" ">=" 0.985)"
  else
    echo "demo1.webm: not written (targets 1.5x, 120 MB, 0.985): NOT met"
  fi
else
  echo "offline demo1 written to a video file: no video front end (target 10x): NOT met"
fi
echo "seek to 230 s of demo2: ${SEEK_230} s (target at most 5 s): $(verdict "$SEEK_230" "<" 5.0001)"
S2MS=$(echo "$S2" | field median_ms)
echo "start-up of demo2: ${S2MS} ms median (target under 150 ms): $(verdict "$S2MS" "<" 150)"
echo "real-time runs: ${RT_MEAN}% of one core on average, ${RT_MAX}% the highest run (target" \
  "under 5% on average): $(verdict "$RT_MEAN" "<" 5)"
echo "worst drawn frame: $(awk -v r="$WORST_RATIO" 'BEGIN { printf "%.4f", r }') of its budget" \
  "(target under 0.1): $(verdict "$WORST_RATIO" "<" 0.1)"
