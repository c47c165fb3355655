#!/bin/sh
# Native checks of what the Wine crash test (app_crash_tests) left beside the program it
# crashed:
#   check-crash-report.sh <folder> [addr2line]   (else $ALTROVO_ADDR2LINE)
# xmllint accepts the XML rendered from the program's real report log, and the stack row
# of the program's message loop names the unit, procedure and line that addr2line gives
# for the same address in the program's image.
set -eu
dir=$1
addr2line=${2:-${ALTROVO_ADDR2LINE:?no addr2line named}}
objdump=$(dirname "$addr2line")/$(basename "$addr2line" | sed 's/addr2line$/objdump/')

xmllint --noout "$dir/CrashReport.xml"
echo "xmllint: CrashReport.xml is well-formed"

field() { printf '%s\n' "$1" | awk -F'|' -v n="$2" '{ gsub(/^ +| +$/, "", $n); print $n }'; }
row=$(sed -n 1p "$dir/CrashReportStackRow.txt" | tr -d '\r')
module=$(sed -n 2p "$dir/CrashReportStackRow.txt" | tr -d '\r')
address=$(field "$row" 2)
unit=$(field "$row" 4)
procedure=$(field "$row" 6)
line=$(field "$row" 7 | sed 's/\[.*//')
base=$(field "$module" 2)
imagebase=$("$objdump" -p "$dir/Altrovo.exe" | awk '$1 == "ImageBase" { print $2 }')
# The row holds a return address: the call is the byte before it. The program may have
# been loaded away from its preferred base.
at=$(printf '0x%x' $((0x$address - 0x$base + 0x$imagebase - 1)))
out=$("$addr2line" -f -C -e "$dir/Altrovo.exe" "$at")
a2lProcedure=$(printf '%s\n' "$out" | sed -n 1p | sed 's/.*:://')
a2lFile=$(printf '%s\n' "$out" | sed -n 2p | sed 's/ (discriminator.*//')
a2lUnit=$(basename "${a2lFile%:*}")
a2lLine=${a2lFile##*:}
echo "report:    $unit $procedure $line (at $address, module at $base)"
echo "addr2line: $a2lUnit $a2lProcedure $a2lLine (at $at)"
[ "$unit" = "$a2lUnit" ] && [ "$procedure" = "$a2lProcedure" ] && [ "$line" = "$a2lLine" ] || {
  echo "the report's stack row differs from addr2line" >&2
  exit 1
}
