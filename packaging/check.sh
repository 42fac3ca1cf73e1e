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

terminal_files=(
  usr/bin/zenvra-connect
  usr/share/man/man1/zenvra-connect.1.gz
  usr/share/bash-completion/completions/zenvra-connect
  usr/share/doc/zenvra-connect/copyright
  usr/share/doc/zenvra-connect/changelog.Debian.gz
)
desktop_files=(
  usr/libexec/zenvra-connect/zenvra-connect-window
  usr/share/applications/zenvra-connect.desktop
  usr/share/metainfo/com.zenvra.connect.metainfo.xml
  usr/share/icons/hicolor/32x32/apps/zenvra-connect.png
  usr/share/icons/hicolor/128x128/apps/zenvra-connect.png
  usr/share/icons/hicolor/256x256/apps/zenvra-connect.png
  usr/share/icons/hicolor/scalable/apps/zenvra-connect.svg
  usr/share/doc/zenvra-connect-desktop/copyright
  usr/share/doc/zenvra-connect-desktop/changelog.Debian.gz
)
expected_files=("${terminal_files[@]}" "${desktop_files[@]}")

# The installation, as a package manager would make it.
DESTDIR="$work/root" cmake --install "$build_dir" --prefix /usr >/dev/null
for file in "${expected_files[@]}"; do
  [ -f "$work/root/$file" ] || fail "the installation lacks /$file"
done
for size in 32 128 256; do
  [[ "$(file "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/zenvra-connect.png")" == *"$size x $size"* ]] ||
    fail "the ${size}x${size} icon is not ${size} pixels square"
done
# The installed entry starts the window executable of its own package, where it was installed.
grep -qx 'Exec=/usr/libexec/zenvra-connect/zenvra-connect-window' "$work/root/usr/share/applications/zenvra-connect.desktop" ||
  fail "the installed desktop entry does not start the installed window executable"
desktop-file-validate "$work/root/usr/share/applications/zenvra-connect.desktop"
version="$("$work/root/usr/bin/zenvra-connect" --version)"
[ "$version" = "0.1.0" ] || fail "the installed program answers --version with '$version'"

# The packages: the terminal program without any desktop library, and the window that needs it.
# CPack works in its own folder so that a run beside the build leaves no trace.
(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >/dev/null)

# check_package <name> <libraries it must depend on> <libraries it must not> <files...>
check_package() {
  local name="$1" needed="$2" refused="$3"
  shift 3
  local deb
  deb="$(ls "$work"/package/"${name}"_0.1.0_*.deb)" || fail "no package $name was built"
  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = "$name" ] || fail "the package is named '$(field Package)', not $name"
  [ "$(field Version)" = "0.1.0" ] || fail "$name's version is '$(field Version)'"
  [ -n "$(field Maintainer)" ] || fail "$name names no maintainer"
  # Matched in the shell: a pipe into grep -q may close early and fail the pipeline.
  [[ "$(field Description)" == *"API relay"* ]] || fail "$name has no description"
  local depends library pattern
  depends="$(field Depends)"
  for library in $needed; do
    pattern="(^|[ ,])$library([ ,(]|\$)"
    [[ "$depends" =~ $pattern ]] || fail "$name's dependencies lack $library: $depends"
  done
  for library in $refused; do
    pattern="(^|[ ,])$library([ ,(]|\$)"
    [[ ! "$depends" =~ $pattern ]] || fail "$name depends on $library: $depends"
  done
  local packed file
  packed="$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||')"
  for file in "$@"; do
    grep -qx "$file" <<<"$packed" || fail "$name lacks /$file"
  done
}
check_package zenvra-connect "libc6 libcurl4 libssl3" "libgtk-3-0 libwebkit2gtk-4.1-0" "${terminal_files[@]}"
check_package zenvra-connect-desktop "libgtk-3-0 libwebkit2gtk-4.1-0 zenvra-connect" "" "${desktop_files[@]}"
echo "packaging: entry, metainfo, installation and packages are complete"
