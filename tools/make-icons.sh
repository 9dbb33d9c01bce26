#!/usr/bin/env bash
# Draws the application icon and writes every icon file the program and its
# packages carry into config/icons/:
#   32x32.png, 128x128.png, 128x128@2x.png   8-bit RGBA PNG, not interlaced
#   icon.icns                                 PNG entries of 16 to 512 pixels
#   icon.ico                                  16 to 256 pixels
#   default-window-icon.rgba                  32 x 32 raw RGBA (4,096 bytes)
# Needs ImageMagick. Run it from anywhere; the output is committed, so builds
# never need to run it.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/config/icons"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# The picture, drawn at 1024 x 1024: a purple rounded square (transparent
# corners), a pale crescent and a white "L" made of two bars.
convert -size 1024x1024 xc:none \
  -fill '#570df8' -draw 'roundrectangle 48,48 975,975 210,210' \
  -fill '#ede9fe' -draw 'circle 690,330 690,170' \
  -fill '#570df8' -draw 'circle 760,280 760,140' \
  -fill white -draw 'roundrectangle 300,250 420,780 30,30' \
  -fill white -draw 'roundrectangle 300,660 740,780 30,30' \
  "$work/master.png"

png() {  # png <size> <file>
  convert "$work/master.png" -filter Lanczos -resize "$1x$1" -strip \
    -define png:exclude-chunks=date,time -interlace none "PNG32:$2"
}

png 32 "$out/32x32.png"
png 128 "$out/128x128.png"
png 256 "$out/128x128@2x.png"
convert "$work/master.png" -filter Lanczos -resize 32x32 -depth 8 "rgba:$out/default-window-icon.rgba"

for s in 16 48 64 256 512; do png "$s" "$work/$s.png"; done
cp "$out/32x32.png" "$work/32.png"
cp "$out/128x128.png" "$work/128.png"
convert "$work/16.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/128.png" "$work/256.png" \
  -strip "$out/icon.ico"

# icon.icns: the magic "icns", the total length, then entries of a four-letter
# type, the entry length (header included) and PNG data; lengths big-endian.
be32() { printf '%08x' "$1" | sed 's/../\\x&/g' | xargs -0 printf; }
entries="$work/entries"
: > "$entries"
for pair in icp4:16 icp5:32 icp6:64 ic07:128 ic08:256 ic09:512; do
  type="${pair%%:*}" size="${pair##*:}"
  len=$(( $(stat -c %s "$work/$size.png") + 8 ))
  { printf '%s' "$type"; be32 "$len"; cat "$work/$size.png"; } >> "$entries"
done
{ printf 'icns'; be32 $(( $(stat -c %s "$entries") + 8 )); cat "$entries"; } > "$out/icon.icns"

echo "icons written to $out"
