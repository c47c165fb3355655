#!/bin/sh
# Copies a Wine prefix for a test's private use:  copy-prefix.sh from to
# The other Windows tests use the shared prefix meanwhile: their temporary files (and the
# Wine server's registry files while it saves them) may vanish between cp's listing and its
# copy. Such a file is not needed; any other failure to copy is.
from="$1"
to="$2"
errors=$(LC_ALL=C cp -a "$from" "$to" 2>&1 >/dev/null) && exit 0
if printf '%s\n' "$errors" | grep -v "No such file or directory" | grep -q . || [ ! -f "$to/system.reg" ]; then
  printf '%s\n' "$errors" >&2
  exit 1
fi
exit 0
