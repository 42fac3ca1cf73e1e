#!/usr/bin/env bash
# Checks what a desktop and Debian see of the program: the desktop entry and the AppStream
# metainfo validate, an installation into a scratch DESTDIR holds every file and its program
# runs, and the Debian package built by CPack names its dependencies and its maintainer.
# Usage: check.sh <source folder> <build folder>
set -euo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "packaging: $*" >&2
  exit 1
}

desktop-file-validate "$source_dir/packaging/zenvra-connect.desktop"
appstreamcli validate --no-net "$source_dir/packaging/com.zenvra.connect.metainfo.xml"

# The window's class and icon name must be the entry's, or the desktop shows neither under it.
grep -qx 'StartupWMClass=zenvra-connect' "$source_dir/packaging/zenvra-connect.desktop" ||
  fail "the desktop entry's StartupWMClass is not the window's class"
grep -qx 'Icon=zenvra-connect' "$source_dir/packaging/zenvra-connect.desktop" ||
  fail "the desktop entry's icon is not the installed icon"

expected_files=(
  usr/bin/zenvra-connect
  usr/share/applications/zenvra-connect.desktop
  usr/share/metainfo/com.zenvra.connect.metainfo.xml
  usr/share/icons/hicolor/32x32/apps/zenvra-connect.png
  usr/share/icons/hicolor/128x128/apps/zenvra-connect.png
  usr/share/icons/hicolor/256x256/apps/zenvra-connect.png
  usr/share/icons/hicolor/scalable/apps/zenvra-connect.svg
  usr/share/doc/zenvra-connect/copyright
)

# The installation, as a package manager would make it.
DESTDIR="$work/root" cmake --install "$build_dir" --prefix /usr >/dev/null
for file in "${expected_files[@]}"; do
  [ -f "$work/root/$file" ] || fail "the installation lacks /$file"
done
for size in 32 128 256; do
  file "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/zenvra-connect.png" | grep -q "$size x $size" ||
    fail "the ${size}x${size} icon is not ${size} pixels square"
done
version="$("$work/root/usr/bin/zenvra-connect" --version)"
[ "$version" = "0.1.0" ] || fail "the installed program answers --version with '$version'"

# The package. CPack works in its own folder so that a run beside the build leaves no trace.
(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb="$(ls "$work"/package/zenvra-connect_0.1.0_*.deb)"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = "zenvra-connect" ] || fail "the package is named '$(field Package)'"
[ "$(field Version)" = "0.1.0" ] || fail "the package version is '$(field Version)'"
[ -n "$(field Maintainer)" ] || fail "the package names no maintainer"
field Description | grep -q "API relay" || fail "the package has no description"
depends="$(field Depends)"
for library in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libssl3; do
  pattern="(^|[ ,])$library([ ,(]|\$)"
  [[ "$depends" =~ $pattern ]] || fail "the package's dependencies lack $library: $depends"
done
packed="$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||')"
for file in "${expected_files[@]}"; do
  grep -qx "$file" <<<"$packed" || fail "the package lacks /$file"
done
echo "packaging: entry, metainfo, installation and package are complete"
