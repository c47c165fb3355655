#!/bin/sh
# Runs a GUI test program under Wine in a private copy of the test prefix, so that what
# the program writes there (settings in the common application-data folder, registry
# keys) never reaches the shared prefix; the copy and its Wine server go afterwards.
#   run-gui-test.sh <wine-run.sh> program.exe [args]
wine_run="$1"
shift
base="${ALTROVO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/altrovo/wineprefix-tests}"
if [ ! -f "$base/system.reg" ]; then
  echo "run-gui-test: no Wine prefix at $base (run scripts/setup.sh)" >&2
  exit 1
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/altrovo-gui-XXXXXX") || exit 1
if ! sh "$(dirname "$wine_run")/copy-prefix.sh" "$base" "$tmp/prefix"; then
  rm -rf "$tmp"
  exit 1
fi
ALTROVO_WINEPREFIX="$tmp/prefix"
export ALTROVO_WINEPREFIX
"$wine_run" --gui "$@"
status=$?
# Only the private prefix's own server.
WINEPREFIX="$tmp/prefix" wineserver -k 2>/dev/null
rm -rf "$tmp"
exit $status
