#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for SECONDS (default 600), all at once, each on its own core.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Seeds come from fuzz/corpus/<target>/ (never written); what a run finds goes to
# build-fuzz/fuzz-work/<target>/, logs to build-fuzz/fuzz-logs/, crashes to
# build-fuzz/fuzz-artifacts/<target>/. Prints executions and coverage per target; exits 1 when a
# target found a crash, a hang or a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_pcx fuzz_music fuzz_obj_model fuzz_ppm fuzz_host_options fuzz_key_script fuzz_web_params)
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, got '$seconds'" >&2; exit 2;; esac

bash scripts/deps.sh
build="$root/build-fuzz"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMORVALEN_FUZZ=ON -DMORVALEN_SANITIZE=ON -DMORVALEN_TESTS=OFF -DMORVALEN_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

# The longest input worth trying per target: past the 64 KB limit of pictures. Models stop at
# 16 KB: the OBJ parser's cost grows with the text, and at 64 KB a target spent its time parsing
# a few long inputs (a third of the rate); the model reader's 64 KB limit is a unit test's.
max_len() {
  case "$1" in
    fuzz_pcx) echo 66000 ;;
    fuzz_obj_model) echo 16384 ;;
    fuzz_music|fuzz_ppm) echo 8192 ;;
    fuzz_key_script|fuzz_web_params) echo 4096 ;;
    *) echo 1024 ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/fuzz-logs"
pids=()
for t in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/$t"
  [ -d "$seeds" ] || { echo "fuzz.sh: no seed corpus $seeds" >&2; exit 2; }
  mkdir -p "$build/fuzz-work/$t" "$build/fuzz-artifacts/$t"
  "$build/fuzz/$t" "$build/fuzz-work/$t" "$seeds" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len="$(max_len "$t")" \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t/" \
    >"$build/fuzz-logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
status=()
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then status+=(ok); else status+=(FAILED); failed=1; fi
done

printf '%-18s %8s %12s %10s %8s %8s %8s  %s\n' target seconds executions exec/s cov ft corpus result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$build/fuzz-logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-18s %8s %12s %10s %8s %8s %8s  %s\n' "$t" "$seconds" "${execs:-?}" "${rate:-?}" \
    "${cov:-?}" "${ft:-?}" "${corp:-?}" "${status[$i]}"
  if [ "${status[$i]}" != ok ]; then
    echo "  see $log and $build/fuzz-artifacts/$t/" >&2
  fi
done
exit $failed
