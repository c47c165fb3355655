#!/bin/sh
# The screenshots of the dialogs of the crash test, and the screenshot the reporter stored
# for the report it was asked to send, pass pngcheck and decode with ImageMagick to a
# picture larger than the 1 x 1 of an empty capture.
dir="$1"
set -e
command -v pngcheck >/dev/null || { echo "pngcheck missing (scripts/setup.sh installs it)"; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick missing (scripts/setup.sh installs it)"; exit 1; }
[ -f "$dir/crash_sent_screenshot.png" ] || { echo "no stored screenshot in $dir"; exit 1; }
n=0
for f in "$dir"/*.png; do
  pngcheck -q "$f"
  size=$(convert "$f" -format '%wx%h' info:)
  case "$size" in
    1x1|"") echo "$f decodes to '$size'"; exit 1 ;;
  esac
  n=$((n + 1))
done
[ "$n" -ge 9 ] || { echo "only $n screenshots in $dir"; exit 1; }
echo "$n PNG files pass"
