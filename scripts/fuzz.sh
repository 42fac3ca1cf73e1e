#!/usr/bin/env bash
# The fuzzing campaign: builds the libFuzzer targets with clang-19 in their own
# folder, makes their seed corpus from the test fixtures, and runs each target
# for a number of executions or a number of seconds, whichever comes first,
# under AddressSanitizer and UndefinedBehaviorSanitizer. Prints one line of
# figures per target and ends with a non-zero status when any target failed.
#
#   bash scripts/fuzz.sh [--runs N] [--seconds T] [--timeout S] [target...]
#
# A target is named as its source in fuzz/ is, with or without "_fuzz": "toml"
# and "toml_fuzz" are the same target. An unknown name lists the targets.
# Defaults: 10,000,000 executions or 1800 seconds per target, every target, and
# 30 seconds before one input counts as a hang. libFuzzer measures that limit in
# wall-clock time, so on a busy machine give a long campaign more. ZENVRA_FUZZ_SEED
# fixes libFuzzer's random seed (0, the default, draws a new one each run).
# Each target keeps the inputs it found in build-fuzz/fuzz-corpus/<target>;
# a crashing or hanging input is saved as build-fuzz/fuzz-findings/<target>-*.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

runs=10000000
seconds=1800
timeout=30
targets=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --timeout) timeout="$2"; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

known=()
for source in fuzz/*.cpp; do
  known+=("$(basename "$source" .cpp)")
done
# Names are checked before the build, so that a typing error costs no compile.
if [ "${#targets[@]}" -eq 0 ]; then
  targets=("${known[@]}")
fi
resolved=()
for name in "${targets[@]}"; do
  found=""
  for target in "${known[@]}"; do
    if [ "$name" = "$target" ] || [ "${name}_fuzz" = "$target" ]; then found="$target"; fi
  done
  if [ -z "$found" ]; then
    echo "unknown fuzz target: $name" >&2
    echo "targets: ${known[*]%_fuzz}" >&2
    exit 2
  fi
  resolved+=("$found")
done
targets=("${resolved[@]}")

build="${ZENVRA_FUZZ_BUILD:-$root/build-fuzz}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang-19 CXX=clang++-19 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENVRA_FUZZ=ON \
  -DBUILD_TESTING=OFF -DZENVRA_BENCH=OFF -DZENVRA_WINDOW=OFF -DZENVRA_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${ZENVRA_FUZZ_BUILD_JOBS:-$(nproc)}"

mkdir -p "$build/fuzz-corpus" "$build/fuzz-findings" "$build/fuzz-logs"
# The library code is built with recoverable UBSan checks; a finding must stop the run all the same.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

printf '%-20s %12s %8s %9s %7s %7s %8s  %s\n' target executions seconds "exec/s" cov corpus "rss MB" result
failed=0
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  seeds="$build/fuzz-seeds/$target"
  log="$build/fuzz-logs/$target.log"
  mkdir -p "$corpus" "$seeds"
  started=$(date +%s)
  status=0
  "$build/$target" -seed="${ZENVRA_FUZZ_SEED:-0}" -runs="$runs" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$target-" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  elapsed=$(( $(date +%s) - started ))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  units=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  rate=$(( ${executions:-0} / (elapsed > 0 ? elapsed : 1) ))
  if [ "$status" -eq 0 ]; then
    result=ok
  else
    result="FAILED (status $status, see $log)"
    failed=1
  fi
  printf '%-20s %12s %8s %9s %7s %7s %8s  %s\n' "$target" "${executions:-?}" "$elapsed" "$rate" "${cov:-?}" \
    "${units:-?}" "${rss:-?}" "$result"
done
exit "$failed"
