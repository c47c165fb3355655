#!/bin/sh
# Runs a Windows test program under Wine in the project's own prefix.
#   wine-run.sh [--gui] program.exe [args]
# Wine keeps one server and one desktop process per prefix, bound to the display of the
# first program that started them; so every program of one test run must see the same
# display. scripts/test.sh runs all Windows tests under one xvfb-run for that reason.
# A GUI test started alone without a display gets a virtual one of its own.
WINEPREFIX="${ALTROVO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/altrovo/wineprefix}"
export WINEPREFIX
WINEDEBUG=-all
export WINEDEBUG
# Without its debugger Wine ends a crashed program with a failing exit code; with it, the
# program "ends" with 0 (or waits for the debugger), and a crash would pass as success.
WINEDLLOVERRIDES="winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
export WINEDLLOVERRIDES
# Wine takes the user's locale, and with it the 8-bit code page, from the Unix locale:
# pinned, so that the tests see English (United States) and code page 1252 everywhere.
LC_ALL=C.UTF-8
export LC_ALL
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-run: no Wine prefix at $WINEPREFIX (run scripts/setup.sh)" >&2
  exit 1
fi
# Stopped, the runner stops its program and removes its files (see run-child.sh).
. "$(dirname "$0")/run-child.sh"
if [ "$1" = "--gui" ]; then
  shift
  if [ -z "${DISPLAY:-}" ]; then
    # A Wine server still running in the prefix is bound to another display (or none), and
    # may serve another run's programs: it is waited for, never stopped. The wait is the
    # runner's child, so that a signal stops the runner at once, not when the server ends.
    if ! timeout 1 wineserver -w 2>/dev/null; then
      echo "wine-run: waiting for the Wine programs running in $WINEPREFIX to end" >&2
      run_child wineserver -w 2>/dev/null
    fi
    # The display's authority file is the runner's own (xvfb-run would leave its folder for
    # it behind when stopped). xvfb-run hands its path to the display server unquoted, so a
    # temporary folder whose path holds a blank gives way to /tmp.
    authdir=${TMPDIR:-/tmp}
    case $authdir in *[[:space:]]*) authdir=/tmp ;; esac
    auth=$(mktemp "$authdir/wine-run-auth.XXXXXX") || exit 1
    finish() { rm -f "$auth"; }
    run_child xvfb-run -a -f "$auth" "$0" "$@"
    finish
    exit $rc
  fi
fi
wine=wine
if command -v wine64 >/dev/null 2>&1; then wine=wine64
elif [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64
fi
# The first Wine program of a session starts Wine's background processes (services, the
# desktop's explorer), and they inherit its output. Were that ctest's pipe, ctest would wait
# for it until the Wine server ends: a finished test would count as running for minutes,
# holding the display lock of the windowed tests. So the program writes to a file of its own,
# passed on when it ends (or is stopped).
# A run that its time limit cuts off with SIGKILL never passes its output on: it stays in
# that file, whose name comes first.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exec "$wine" "$@"
finish() { cat "$out"; rm -f "$out"; }
echo "wine-run: $(basename "$1") writes to $out" >&2
run_child -o "$out" "$wine" "$@"
finish
exit $rc
