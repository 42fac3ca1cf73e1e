#!/usr/bin/env bash
# The longer crash soak: random clients, random file sets and contents, random
# earlier imports and interrupted imports, each import or restore killed at a
# random file operation, then checked and restored back to where it started.
#
#   tests/soak.sh [runs] [seed]     defaults: 500 runs, a random seed
#
# A failure prints the seed; run again with that seed to repeat it exactly.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZENVRA_SOAK_BUILD:-$root/build}"
runs="${1:-500}"
seed="${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"

cmake -S "$root" -B "$build" -DZENVRA_WINDOW=OFF -DZENVRA_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target zenvra_tests >/dev/null

echo "crash soak: $runs runs, seed $seed"
ZENVRA_SOAK_RUNS="$runs" ZENVRA_SOAK_SEED="$seed" \
  "$build/zenvra_tests" --gtest_filter='CrashSoak.*' --gtest_brief=1
