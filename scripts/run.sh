#!/usr/bin/env bash
# Installs what is missing, builds, and opens the window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZENVRA_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target zenvra-connect zenvra-connect-window
exec ./build/zenvra-connect "$@"
