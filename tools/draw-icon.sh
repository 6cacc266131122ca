#!/usr/bin/env bash
# Draws the program's icon: a chip with a down arrow (firmware going in), on a 256-pixel canvas.
# One list of shapes below gives both the raster drawing and the SVG, so every icon is the same
# picture. Writes
#   resources/tool.ico                                   the window icon: 48, 32 and 16 pixels
#   resources/desktop/icons/hicolor/NxN/apps/*.png       the desktop icons
#   resources/desktop/icons/hicolor/scalable/apps/*.svg  the scalable desktop icon
# Needs ImageMagick.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=quorlen-upgrador
icons="$root/resources/desktop/icons/hicolor"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

draw=()
svg=""
body()   { draw+=(-stroke none -fill "$1" -draw "roundrectangle $2,$3 $4,$5 $6,$6");
           svg+="  <rect x=\"$2\" y=\"$3\" width=\"$(($4 - $2))\" height=\"$(($5 - $3))\" rx=\"$6\" fill=\"$1\"/>"$'\n'; }
pin()    { draw+=(-stroke "$1" -strokewidth "$2" -draw "line $3,$4 $5,$6");
           svg+="  <line x1=\"$3\" y1=\"$4\" x2=\"$5\" y2=\"$6\" stroke=\"$1\" stroke-width=\"$2\"/>"$'\n'; }
bar()    { draw+=(-stroke none -fill "$1" -draw "rectangle $2,$3 $4,$5");
           svg+="  <rect x=\"$2\" y=\"$3\" width=\"$(($4 - $2))\" height=\"$(($5 - $3))\" fill=\"$1\"/>"$'\n'; }
arrow()  { draw+=(-stroke none -fill "$1" -draw "polygon $2,$3 $4,$5 $6,$7");
           svg+="  <polygon points=\"$2,$3 $4,$5 $6,$7\" fill=\"$1\"/>"$'\n'; }

body '#1f4e79' 40 40 216 216 24
for x in 80 128 176; do
  pin '#c9d6e3' 10 $x 40 $x 12
  pin '#c9d6e3' 10 $x 216 $x 244
done
bar '#f4b400' 108 68 148 136
arrow '#f4b400' 84 132 172 132 128 188

convert -size 256x256 xc:none "${draw[@]}" "$work/icon.png"

mkdir -p "$icons/scalable/apps"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">\n%s</svg>\n' \
  "$svg" >"$icons/scalable/apps/$name.svg"
for size in 256 128 64 48 32 16; do
  mkdir -p "$icons/${size}x${size}/apps"
  convert "$work/icon.png" -resize ${size}x${size} -strip "$icons/${size}x${size}/apps/$name.png"
done
for size in 48 32 16; do
  convert "$work/icon.png" -resize ${size}x${size} "$work/icon-$size.png"
done
convert "$work/icon-48.png" "$work/icon-32.png" "$work/icon-16.png" "$root/resources/tool.ico"
echo "wrote $root/resources/tool.ico and the icons below $icons"
