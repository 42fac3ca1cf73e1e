#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need,
# and the npm test tooling. Quick when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev libssl-dev openssh-client openssh-server libicu-dev nlohmann-json3-dev libcli11-dev libdtl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libtomlplusplus-dev
  clang-19 libclang-rt-19-dev
  xvfb xauth dbus-x11 fonts-noto-cjk
  chromium
  python3 openssl librsvg2-bin icoutils icnsutils imagemagick patch
  desktop-file-utils appstream dpkg-dev file x11-utils lintian
)

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js comes from Debian when the machine has none (its npm is packaged
# separately there); a machine with a newer Node.js keeps its own.
if ! command -v node >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get install -y -qq --no-install-recommends nodejs npm
fi

# Test-only browser driver for the page tests, pinned by package-lock.json.
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$root/package.json" ] && [ ! -d "$root/node_modules/playwright-core" ]; then
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
fi
