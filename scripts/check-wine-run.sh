#!/usr/bin/env bash
# The Windows test runner started without a display makes a virtual one of its own, passes
# the program's arguments and status on, and leaves nothing in the temporary folder, also
# when that folder's path holds a blank. Stand-ins take Wine's place; the display is real.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command -v xvfb-run >/dev/null || { echo "FAIL: xvfb-run missing (scripts/setup.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/system.reg"
cat > "$work/bin/wine64" <<'STAND_IN'
#!/bin/sh
echo "ran on ${DISPLAY:-no display}: $*"
exit "${STAND_IN_STATUS:-0}"
STAND_IN
# The Wine server's stand-in notes how it was called: a runner must wait for a server of
# another display (it may serve another run's programs), never stop it.
cat > "$work/bin/wineserver" <<STAND_IN
#!/bin/sh
echo "\$*" >> "$work/wineserver.calls"
# A server that serves another run ends only when that run does.
if [ "\$1" = -w ] && [ -e "$work/busy" ]; then sleep 2; rm -f "$work/busy"; fi
# One that a person keeps running: until the check lets it go.
# (or its folder is gone: a failed check leaves no waiting stand-in behind).
if [ "\$1" = -w ] && [ -e "$work/busy-on" ]; then
  until [ -e "$work/released" ] || [ ! -d "$work" ]; do sleep 0.1; done
fi
exit 0
STAND_IN
chmod +x "$work/bin/wine64" "$work/bin/wineserver"
for tmp in "$work/tmp" "$work/tmp dir"; do
  mkdir -p "$tmp"
  for status in 0 3; do
    set +e
    out=$(env -u DISPLAY PATH="$work/bin:$PATH" TMPDIR="$tmp" ALTROVO_WINEPREFIX="$work/prefix" \
          STAND_IN_STATUS=$status sh "$here/cmake/wine-run.sh" --gui prog.exe "one two" 2>&1)
    rc=$?
    set -e
    case $out in
      *"ran on :"[0-9]*": prog.exe one two"*) ;;
      *) echo "FAIL: TMPDIR '$tmp': the program did not run on a display of its own: $out" >&2; exit 1 ;;
    esac
    [ "$rc" -eq "$status" ] || { echo "FAIL: TMPDIR '$tmp': status $rc, the program's was $status" >&2; exit 1; }
    if grep -q -- -k "$work/wineserver.calls"; then
      echo "FAIL: TMPDIR '$tmp': the runner stopped the prefix's Wine server" >&2; exit 1
    fi
    grep -q -- -w "$work/wineserver.calls" || { echo "FAIL: the runner did not wait for the Wine server" >&2; exit 1; }
    rm -f "$work/wineserver.calls"
    left=$(ls -A "$tmp")
    [ -z "$left" ] || { echo "FAIL: TMPDIR '$tmp': left behind: $left" >&2; exit 1; }
  done
done
touch "$work/busy"
out=$(env -u DISPLAY PATH="$work/bin:$PATH" TMPDIR="$work/tmp" ALTROVO_WINEPREFIX="$work/prefix" \
      sh "$here/cmake/wine-run.sh" --gui prog.exe 2>&1)
case $out in
  *"waiting for the Wine programs running in"*"ran on :"[0-9]*": prog.exe"*) ;;
  *) echo "FAIL: a busy Wine server was not waited for before the program ran: $out" >&2; exit 1 ;;
esac
if grep -q -- -k "$work/wineserver.calls"; then echo "FAIL: a busy Wine server was stopped" >&2; exit 1; fi
# Stopped (a stopped test run's SIGTERM) while it waits for a server that goes on, the
# runner stops at once with the signal's status and leaves nothing behind.
touch "$work/busy-on"
env -u DISPLAY PATH="$work/bin:$PATH" TMPDIR="$work/tmp" ALTROVO_WINEPREFIX="$work/prefix" \
  sh "$here/cmake/wine-run.sh" --gui prog.exe > "$work/stopped.out" 2>&1 &
runner=$!
# wait_for <seconds> <command...>: polls until the command succeeds, false when the time is up.
wait_for() { local end=$((SECONDS + $1)); shift; until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done; }
wait_for 120 grep -q "waiting for the Wine programs" "$work/stopped.out" ||
  { touch "$work/released"; echo "FAIL: the runner did not wait for a busy Wine server: $(cat "$work/stopped.out")" >&2; exit 1; }
kill -TERM "$runner"
# ended <pid>: the process is gone, or has ended and waits to be reaped.
ended() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null); [ -z "$state" ] || [ "${state#Z}" != "$state" ]; }
if ! wait_for 60 ended "$runner"; then
  touch "$work/released"
  echo "FAIL: a runner stopped while it waited for a busy Wine server went on waiting" >&2; exit 1
fi
set +e
wait "$runner"
rc=$?
set -e
touch "$work/released"
[ "$rc" = 143 ] || { echo "FAIL: a runner stopped while waiting ended with status $rc, not 143" >&2; exit 1; }
left=$(ls -A "$work/tmp")
[ -z "$left" ] || { echo "FAIL: a runner stopped while waiting left behind: $left" >&2; exit 1; }
echo "wine-run: ok"
