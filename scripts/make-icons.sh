#!/usr/bin/env bash
# Regenerates the application icons in icons/ from the logo ui/zenvra.svg.
# Needs librsvg2-bin (rsvg-convert), imagemagick (convert), icoutils (icotool)
# and icnsutils (png2icns).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
logo="$root/ui/zenvra.svg"
out="$root/icons"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in rsvg-convert convert icotool png2icns; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool is missing" >&2; exit 1; }
done

# Rendered per size rather than scaled down from one bitmap, so that small
# sizes stay sharp. Stripping the metadata keeps the files reproducible.
for size in 16 32 48 128 256 512 1024; do
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio "$logo" -o "$work/raw-$size.png"
  convert "$work/raw-$size.png" -strip -define png:exclude-chunks=date,time "PNG32:$work/$size.png"
done

mkdir -p "$out"
cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"
icotool --create --output="$out/icon.ico" "$work/16.png" "$work/32.png" "$work/48.png" --raw="$work/256.png"
png2icns "$out/icon.icns" "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" \
  "$work/512.png" "$work/1024.png" >/dev/null
echo "make-icons: wrote $(cd "$out" && ls | tr '\n' ' ')"
