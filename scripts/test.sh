#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and
# black-box tests, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, a short run of every fuzz target, the page
# tests and the window tests, the window's own once more under the sanitizers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

jobs="$(nproc)"
# Every setting spelled out: the same build folder may have been configured by
# scripts/run.sh, which leaves the tests out. The optimised build is the one users
# and packagers make (Release), with warnings as errors for our own sake.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DZENVRA_BENCH=ON -DZENVRA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --no-tests=error -j "$jobs")

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DZENVRA_SANITIZE=ON -DZENVRA_BENCH=OFF \
  -DZENVRA_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --no-tests=error -j "$jobs")

# Every fuzz target, built with clang and run briefly on its seed corpus: a target that no longer builds
# or fails at once is caught here. The long campaign is scripts/fuzz.sh with its defaults.
# A fixed seed: the same inputs every run, so that a test run's result does not depend on luck.
ZENVRA_FUZZ_SEED=1 bash scripts/fuzz.sh --seconds 30 --runs 100000

if [ -f package.json ]; then
  npm test --silent
  # The window's own tests once more, with the window built under the sanitizers.
  ZENVRA_CONNECT_BINARY="$root/build-sanitize/zenvra-connect" ASAN_OPTIONS=detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1 node --test --test-concurrency=1 tests/ui/e2e/shell.test.mjs
fi
