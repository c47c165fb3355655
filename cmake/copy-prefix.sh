#!/bin/sh
# Copies a Wine prefix for a test's private use:  copy-prefix.sh from to
# The other Windows tests use the shared prefix meanwhile: their temporary files (and the
# Wine server's registry files while it saves them) may vanish between cp's listing and its
# copy. Such a file is not needed; any other failure to copy is.
# Stopped, it stops the copy before it ends (see run-child.sh): the caller then removes a
# copy that no longer grows.
from="$1"
to="$2"
. "$(dirname "$0")/run-child.sh"
errors=$(mktemp "${TMPDIR:-/tmp}/copy-prefix.XXXXXX") || exit 1
finish() { rm -f "$errors"; }
LC_ALL=C
export LC_ALL
run_child -o "$errors" cp -a "$from" "$to"
if [ $rc -ne 0 ] && { grep -v "No such file or directory" "$errors" | grep -q . || [ ! -f "$to/system.reg" ]; }; then
  cat "$errors" >&2
  rc=1
else
  rc=0
fi
finish
exit $rc
