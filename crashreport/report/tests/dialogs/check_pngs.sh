#!/bin/sh
# The screenshots of the dialog tests pass pngcheck, and the picture of 200 colours decodes
# with ImageMagick to exactly the pixels it was made of.
dir="$1"
set -e
command -v pngcheck >/dev/null || { echo "pngcheck missing (scripts/setup.sh installs it)"; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick missing (scripts/setup.sh installs it)"; exit 1; }
n=0
for f in "$dir"/*.png; do
  pngcheck -q "$f"
  n=$((n + 1))
done
[ "$n" -ge 8 ] || { echo "only $n screenshots in $dir"; exit 1; }
convert "$dir/colours200.png" -depth 8 rgb:"$dir/colours200.decoded"
cmp "$dir/colours200.rgb" "$dir/colours200.decoded"
size=$(convert "$dir/zero_area.png" -format '%wx%h' info:)
[ "$size" = "1x1" ] || { echo "zero-area capture is $size"; exit 1; }
echo "$n PNG files pass"
