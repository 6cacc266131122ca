#!/usr/bin/env bash
# Draws the window icon resources/tool.ico: a chip with a down arrow (firmware going in),
# at 48, 32 and 16 pixels in one Windows icon file. Needs ImageMagick.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 256x256 xc:none \
  -fill '#1f4e79' -draw 'roundrectangle 40,40 216,216 24,24' \
  -stroke '#c9d6e3' -strokewidth 10 \
  -draw 'line 80,40 80,12' -draw 'line 128,40 128,12' -draw 'line 176,40 176,12' \
  -draw 'line 80,216 80,244' -draw 'line 128,216 128,244' -draw 'line 176,216 176,244' \
  -stroke none -fill '#f4b400' \
  -draw 'rectangle 108,68 148,136' -draw 'polygon 84,132 172,132 128,188' \
  "$work/icon.png"

for size in 48 32 16; do
  convert "$work/icon.png" -resize ${size}x${size} "$work/icon-$size.png"
done
convert "$work/icon-48.png" "$work/icon-32.png" "$work/icon-16.png" "$root/resources/tool.ico"
echo "wrote $root/resources/tool.ico"
