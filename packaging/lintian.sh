#!/usr/bin/env bash
# Runs Debian's lintian on both packages as CPack builds them from the build folder, and fails
# on any error or warning (an override, shipped in the package with the reason beside it, is
# the only way to accept one).
# Usage: lintian.sh <source folder> <build folder>
set -euo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >/dev/null)
debs=("$work"/package/*.deb)
[ "${#debs[@]}" -ge 1 ] && [ -f "${debs[0]}" ] || { echo "lintian: no package was built" >&2; exit 1; }
# --fail-on makes warnings count as failures; info and pedantic tags are shown but pass.
lintian --fail-on error,warning --no-tag-display-limit "${debs[@]}"
echo "lintian: ${#debs[@]} packages without errors or warnings"
