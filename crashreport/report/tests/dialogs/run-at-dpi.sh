#!/bin/sh
# Runs a GUI test program under Wine in a private copy of the test prefix whose desktop has
# the given pixels per inch (the user's LogPixels), so that the dialogs are checked at a
# larger scale without touching the shared prefix; the copy and its Wine server go
# afterwards.
#   run-at-dpi.sh <dpi> <wine-run.sh> program.exe [args]
dpi="$1"
wine_run="$2"
shift 2
base="${ALTROVO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/altrovo/wineprefix-tests}"
if [ ! -f "$base/system.reg" ]; then
  echo "run-at-dpi: no Wine prefix at $base (run scripts/setup.sh)" >&2
  exit 1
fi
# The copy goes when the runner ends, also when it is stopped.
. "$(dirname "$wine_run")/private-prefix.sh"
private_prefix errvane-dpi
run_child "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
if [ $rc -eq 0 ]; then
  run_child "$wine_run" --gui "$@"
fi
finish
exit $rc
